// The voice policy and the speaking list: who is blocked, the 800 ms window and the order.
#include "voice/listen/policy.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vellora::voice {
namespace {

using namespace std::chrono_literals;
using Ids = std::vector<std::string>;

TEST(VoicePolicy, BlocksByTheMutedListAndTheAllowedOnlyRule) {
  // An absent `allowed` and an empty one differ: without a list everyone not muted is heard, while
  // an empty list lets nobody through, not even the empty id.
  struct Case {
    const char* name;
    Ids blocked;
    std::optional<Ids> allowed;
    Ids heard;      // not blocked
    Ids not_heard;  // blocked
  };
  // Ids match exactly: muting "a" leaves "A" heard, and muting " a" leaves "a" heard.
  const Case cases[] = {
      {"empty policy", {}, std::nullopt, {"a", "b"}, {}},
      {"muted only", {"a"}, std::nullopt, {"b", "A"}, {"a"}},
      {"allowed only", {}, Ids{"a"}, {"a"}, {"b"}},
      {"empty allowed list blocks all", {}, Ids{}, {}, {"a", "b", ""}},
      {"muted wins over allowed", {"a"}, Ids{"a", "b"}, {"b"}, {"a"}},
      {"repeated ids act once", {"a", "a"}, std::nullopt, {"b"}, {"a"}},
      {"no trimming", {" a"}, std::nullopt, {"a"}, {" a"}},
  };
  for (const auto& c : cases) {
    // A fresh policy for each case, so no case inherits the lists of the one before.
    VoicePolicy policy;
    policy.apply_voice_policy(c.blocked, c.allowed);
    for (const auto& id : c.heard)
      EXPECT_FALSE(policy.is_blocked(id)) << c.name << ": " << id;
    for (const auto& id : c.not_heard)
      EXPECT_TRUE(policy.is_blocked(id)) << c.name << ": " << id;
  }
}

TEST(VoicePolicy, ANewPolicyReplacesTheOldOneWhole) {
  VoicePolicy policy;
  // The second call must drop both lists: "a" is heard again only if the old muted list is gone,
  // and "d" only if the old allowed list is gone too.
  policy.apply_voice_policy({"a"}, Ids{"b"});
  policy.apply_voice_policy({"c"}, std::nullopt);
  EXPECT_FALSE(policy.is_blocked("a"));
  EXPECT_FALSE(policy.is_blocked("d"));
  EXPECT_TRUE(policy.is_blocked("c"));
}

TEST(SpeakingList, KeepsVoicesLoudWithinTheWindowSortedByBytes) {
  // Time moves only by hand, so the window's edge can be hit to the millisecond.
  async::ManualClock clock;
  VoicePolicy policy(clock);
  for (const char* id : {"abc", "a", "B", "ab"})
    policy.mark_loud(id);
  EXPECT_EQ(policy.speaking_now(), (Ids{"B", "a", "ab", "abc"}));

  clock.advance(799ms);
  EXPECT_EQ(policy.speaking_now().size(), 4u);
  policy.mark_loud("a");  // loud again: its window starts anew
  // The other three marks are now exactly 800 ms old and drop out, so the window excludes its end;
  // "a", marked at 799 ms, is 1 ms old and stays.
  clock.advance(1ms);
  EXPECT_EQ(policy.speaking_now(), Ids{"a"});
  clock.advance(800ms);
  EXPECT_TRUE(policy.speaking_now().empty());
}

TEST(SpeakingList, BlockingHidesAVoiceUntilItIsUnblockedWithinTheWindow) {
  async::ManualClock clock;
  VoicePolicy policy(clock);
  policy.mark_loud("x");
  policy.apply_voice_policy({"x"}, std::nullopt);
  EXPECT_TRUE(policy.speaking_now().empty());
  clock.advance(500ms);
  // The mark is 500 ms old here, still inside the 800 ms window: blocking hid the voice but did
  // not erase its mark.
  policy.apply_voice_policy({}, std::nullopt);
  EXPECT_EQ(policy.speaking_now(), Ids{"x"});  // listed again without a new loud chunk

  policy.apply_voice_policy({}, Ids{});  // allowed-only, nobody: everyone is blocked
  EXPECT_TRUE(policy.speaking_now().empty());
}

}  // namespace
}  // namespace vellora::voice
