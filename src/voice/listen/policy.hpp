#pragma once
// Whom the sharer may hear, as the room decides it, and which voices were loud just now. One
// record per stream, shared by the live session, the run's statistics, the listener and every
// voice task. Its three locks are short blocking locks, never held across a wait, nested only as
// "loud", then "blocked", then "allowed".
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/async/time.hpp"

namespace vellora::voice {

// A voice that was loud less than this long ago is speaking.
inline constexpr auto kSpeakingWindow = std::chrono::milliseconds(800);

class VoicePolicy {
 public:
  explicit VoicePolicy(const async::Clock& clock = async::monotonic_clock()) : clock_(clock) {}

  // Blocked when muted, or when an allowed-only rule stands that does not name the voice.
  bool is_blocked(const std::string& id) const;
  // Replaces both sets as a whole; none for `allowed_only` means no allowed-only rule.
  void apply_voice_policy(const std::vector<std::string>& blocked,
                          const std::optional<std::vector<std::string>>& allowed_only);
  void mark_loud(const std::string& id);
  // The voices loud within the window and not blocked, sorted bytewise.
  std::vector<std::string> speaking_now();

 private:
  // Drops the entries at least the window old at `now`; "loud" is held.
  void forget_quiet_voices(async::TimePoint now);

  const async::Clock& clock_;
  mutable std::mutex loud_mutex_;
  std::unordered_map<std::string, async::TimePoint> loud_;
  mutable std::mutex blocked_mutex_;
  std::unordered_set<std::string> blocked_;
  mutable std::mutex allowed_mutex_;
  std::optional<std::unordered_set<std::string>> allowed_;
};

}  // namespace vellora::voice
