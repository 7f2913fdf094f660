/*
 * Decides which voices may be heard and remembers which were loud lately. The block list, the
 * allow list and the loud marks have a lock each, and blocked voices are left out when the
 * speakers are listed.
 */
#include "voice/listen/policy.hpp"

#include <algorithm>

namespace vellora::voice {

bool VoicePolicy::is_blocked(const std::string& id) const {
  {
    std::lock_guard lock(blocked_mutex_);
    if (blocked_.contains(id))
      return true;
  }
  std::lock_guard lock(allowed_mutex_);
  // Without an allow list whoever is not blocked is heard; an empty list silences everyone.
  return allowed_ && !allowed_->contains(id);
}

void VoicePolicy::apply_voice_policy(const std::vector<std::string>& blocked,
                                     const std::optional<std::vector<std::string>>& allowed_only) {
  // Built before the lock is taken, and the old set is freed after its release, so readers wait
  // only for the swap.
  std::unordered_set<std::string> new_blocked(blocked.begin(), blocked.end());
  {
    std::lock_guard lock(blocked_mutex_);
    blocked_.swap(new_blocked);
  }
  std::optional<std::unordered_set<std::string>> new_allowed;
  if (allowed_only)
    new_allowed.emplace(allowed_only->begin(), allowed_only->end());
  std::lock_guard lock(allowed_mutex_);
  allowed_.swap(new_allowed);
}

void VoicePolicy::mark_loud(const std::string& id) {
  std::lock_guard lock(loud_mutex_);
  loud_[id] = clock_.now();
}

// The caller must hold `loud_mutex_`.
void VoicePolicy::forget_quiet_voices(async::TimePoint now) {
  std::erase_if(loud_, [now](const auto& entry) {
    // A mark can be later than `now`, which is read before the lock; it then counts as brand new.
    const auto age = entry.second > now ? async::Duration::zero() : now - entry.second;
    return age >= kSpeakingWindow;
  });
}

std::vector<std::string> VoicePolicy::speaking_now() {
  const async::TimePoint now = clock_.now();
  std::vector<std::string> speaking;
  std::lock_guard lock(loud_mutex_);
  forget_quiet_voices(now);
  for (const auto& [id, at] : loud_) {
    if (!is_blocked(id))
      speaking.push_back(id);
  }
  // std::string compares its bytes as unsigned characters, shorter prefixes first.
  std::sort(speaking.begin(), speaking.end());
  return speaking;
}

}  // namespace vellora::voice
