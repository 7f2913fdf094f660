// The voice's commands through the dispatcher, live and not live.
#include "stream/voice_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "app/app.hpp"
#include "platform/audio/fake.hpp"
#include "platform/http/fake.hpp"
#include "stream/commands.hpp"
#include "stream/handle.hpp"
#include "support/commands.hpp"

namespace vellora::stream {
namespace {

using vellora::testing::Answer;
using vellora::testing::NoEvents;

// Runs the commands without a stream thread: a test makes a session from a bare handle and plays
// the microphone's part itself. Members are destroyed in reverse order, so the dispatcher and the
// application go before the state, runtime and transport they were built from.
class VoiceCommands : public ::testing::Test {
 protected:
  VoiceCommands() {
    auto hooks = std::make_shared<LiveHooks>();
    // Shared with the fixture, so inputs set later by a test are seen by the command.
    hooks->audio = devices;
    stream::attach_commands(dispatcher, std::move(hooks));
  }

  // The text is the raw JSON of the answer, so an error arrives as a quoted string.
  Answer call(const std::string& name, const std::string& args) {
    return vellora::testing::call(dispatcher, name, args);
  }

  // A live session whose stream exists only as its handle.
  std::shared_ptr<stream::StreamHandle> go_live() {
    auto handle = std::make_shared<stream::StreamHandle>();
    app::LiveSession session;
    session.id = "s1";
    session.stream = handle;
    *state.live.try_lock().value() = std::move(session);
    return handle;
  }

  // Stands in for the stream's microphone: once the switch is on, says what became of it.
  std::thread microphone(std::shared_ptr<stream::StreamHandle> handle,
                         std::optional<std::string> failure) {
    // Handle and failure are copied into the thread. It ends only after the switch has been seen
    // on, so a test must switch on before it joins.
    return std::thread([handle, failure] {
      while (!handle->controls->get().mic)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      handle->mic_report->modify([&](voice::MicrophoneReport& r) {
        r.open = !failure;
        r.failure = failure;
        // Goes up with each outcome, so a new report differs from the last even if it says the
        // same.
        ++r.attempts;
      });
    });
  }

  std::shared_ptr<platform::audio::FakeDevices> devices =
      std::make_shared<platform::audio::FakeDevices>();
  async::Runtime runtime{2};
  app::AppState state;
  NoEvents events;
  platform::http::FakeTransport http;
  app::App application{state, runtime, events, http};
  app::Dispatcher dispatcher{application};
};

TEST_F(VoiceCommands, AnswerNullAndKeepNothingWhileNotLive) {
  for (auto [name, args] : {std::pair{"set_mic", R"({"enabled":true})"},
                            {"set_mic_device", R"({"device":"PulseAudio:x"})"},
                            {"set_voice_policy", R"({"blocked":["a"],"allowedOnly":null})"}}) {
    const Answer a = call(name, args);
    EXPECT_TRUE(a.ok) << name;
    EXPECT_EQ(a.text, "null") << name;
  }
  // The next go-live starts with an empty policy.
  auto handle = go_live();
  // The policy belongs to the stream's handle; "a", blocked before there was one, has not been
  // stored for later.
  EXPECT_FALSE(handle->voice_policy->is_blocked("a"));
}

TEST_F(VoiceCommands, ChangeTheLiveSessionsSwitchChoiceAndPolicy) {
  auto handle = go_live();
  // Takes the pointer out in one statement: the lock is released at its end, and the commands
  // below need the state themselves.
  auto mic_device = state.live.try_lock().value()->value().mic_device;

  const auto before = handle->controls->version();
  EXPECT_EQ(call("set_mic", R"({"enabled":false})").text, "null");
  EXPECT_EQ(handle->controls->version(), before);  // unchanged: nobody woken
  // Started before the call, because switching on is answered from what the microphone reports.
  std::thread opens = microphone(handle, std::nullopt);
  EXPECT_EQ(call("set_mic", R"({"enabled":true})").text, "null");
  opens.join();
  EXPECT_TRUE(handle->controls->get().mic);
  EXPECT_EQ(handle->controls->version(), before + 1);

  call("set_mic_device", R"({"device":"PulseAudio:usb"})");
  EXPECT_EQ(mic_device->get(), "PulseAudio:usb");
  const auto chosen = mic_device->version();
  call("set_mic_device", R"({"device":"PulseAudio:usb"})");
  // Choosing the same device again leaves the version alone, so a watcher has no reason to reopen
  // the microphone.
  EXPECT_EQ(mic_device->version(), chosen);
  call("set_mic_device", R"({"device":null})");
  // A null device clears the choice.
  EXPECT_EQ(mic_device->get(), std::nullopt);

  call("set_voice_policy", R"({"blocked":["a"],"allowedOnly":["b","c"]})");
  EXPECT_TRUE(handle->voice_policy->is_blocked("a"));
  EXPECT_FALSE(handle->voice_policy->is_blocked("b"));
  // "d" is in neither list; it is blocked because an allowed-only list exists and does not name
  // it.
  EXPECT_TRUE(handle->voice_policy->is_blocked("d"));
  call("set_voice_policy", R"({"blocked":[]})");  // allowedOnly missing: no such rule
  // A policy replaces the one before as a whole, so the old allowed-only list is gone too.
  EXPECT_FALSE(handle->voice_policy->is_blocked("d"));
}

// The switch shows what the stream does: on only once the microphone opened; one that does not
// open leaves it off and says why, to the caller that switched it.
TEST_F(VoiceCommands, SwitchingOnAnswersWhetherTheMicrophoneOpened) {
  auto handle = go_live();
  std::thread fails = microphone(handle, "Microphone: no microphone found");
  const Answer refused = call("set_mic", R"({"enabled":true})");
  fails.join();
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, "\"Microphone: no microphone found\"");
  // The command has put the switch back, so a failed attempt does not leave it on.
  EXPECT_FALSE(handle->controls->get().mic);

  // Open already: switching on again waits for nothing.
  std::thread opens = microphone(handle, std::nullopt);
  // The handle still holds the report of the failed attempt; this call must answer from the new
  // one.
  EXPECT_TRUE(call("set_mic", R"({"enabled":true})").ok);
  opens.join();
  EXPECT_TRUE(handle->controls->get().mic);
  // No microphone thread runs any more, so a call that waited for a fresh report would get none.
  EXPECT_TRUE(call("set_mic", R"({"enabled":true})").ok);

  // Paused, nothing opens until the resume: the switch is taken as it is.
  call("set_mic", R"({"enabled":false})");
  // Set straight on the handle, with no microphone thread started: the next answer cannot come
  // from a report.
  handle->controls->modify([](LiveControls& c) { c.paused = true; });
  EXPECT_TRUE(call("set_mic", R"({"enabled":true})").ok);
  EXPECT_TRUE(handle->controls->get().mic);
}

TEST_F(VoiceCommands, KeepAtMostTheCapOfEachPolicyList) {
  auto handle = go_live();
  std::string ids;
  // The loop runs up to and including the cap, which makes one id too many. With a cap of 3 it
  // would send v0 to v3, and v3 is the one left out.
  for (std::size_t i = 0; i <= kMaxPolicyIds; ++i)
    ids += (i ? ",\"v" : "\"v") + std::to_string(i) + "\"";
  call("set_voice_policy", "{\"blocked\":[" + ids + "],\"allowedOnly\":null}");
  EXPECT_TRUE(handle->voice_policy->is_blocked("v0"));
  EXPECT_TRUE(handle->voice_policy->is_blocked("v" + std::to_string(kMaxPolicyIds - 1)));
  // The surplus id is dropped quietly; the ids before it still take effect.
  EXPECT_FALSE(handle->voice_policy->is_blocked("v" + std::to_string(kMaxPolicyIds)));
  call("set_voice_policy", "{\"blocked\":[],\"allowedOnly\":[" + ids + "]}");
  // The same list in the other role turns the outcome round: the last id within the cap is
  // allowed.
  EXPECT_FALSE(handle->voice_policy->is_blocked("v" + std::to_string(kMaxPolicyIds - 1)));
  // Past the cap the allowed-only rule no longer names the voice.
  EXPECT_TRUE(handle->voice_policy->is_blocked("v" + std::to_string(kMaxPolicyIds)));
}

// `blocked` is required while `allowedOnly` may be missing. Decoding fails before the policy is
// touched, so there is no half-applied state.
TEST_F(VoiceCommands, RefuseAPolicyWithoutBlockedAndKeepTheOldOne) {
  auto handle = go_live();
  call("set_voice_policy", R"({"blocked":["a"]})");
  const Answer refused = call("set_voice_policy", R"({"allowedOnly":["a"]})");
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.text.find("invalid args `blocked` for command `set_voice_policy`"),
            std::string::npos)
      << refused.text;
  // One element of the wrong type refuses the whole list.
  EXPECT_FALSE(call("set_voice_policy", R"({"blocked":[1]})").ok);
  // Still the policy from the first call, after two refusals.
  EXPECT_TRUE(handle->voice_policy->is_blocked("a"));
}

TEST_F(VoiceCommands, ListMicrophonesNeedsNoSession) {
  // Given as B, A and answered as A, B: the default input, also first by name, leads the list. The
  // third field is not part of the answer.
  devices->set_inputs(
      {{"PulseAudio:b", "B", "PulseAudio", false}, {"PulseAudio:a", "A", "PulseAudio", true}});
  EXPECT_EQ(call("list_microphones", "{}").text,
            R"({"devices":[{"id":"PulseAudio:a","name":"A","default":true},)"
            R"({"id":"PulseAudio:b","name":"B","default":false}],"error":null})");
}

}  // namespace
}  // namespace vellora::stream
