// The microphone list: which host's devices are kept, their order, and the answer's shape.
#include "voice/devices/devices.hpp"

#include <gtest/gtest.h>

#include "base/async/runtime.hpp"
#include "platform/audio/fake.hpp"

namespace vellora::voice {
namespace {

using platform::audio::InputDevice;

// Flattens each entry to its name, with a star for a default one, so a case states order and
// default flag in one list.
std::vector<std::string> names(const std::vector<MicrophoneInfo>& list) {
  std::vector<std::string> out;
  for (const auto& m : list)
    out.push_back(m.name + (m.is_default ? "*" : ""));
  return out;
}

TEST(MicrophoneList, KeepsTheDefaultHostAndOrdersDefaultFirstThenByBytes) {
  // Each found device reads id, name, host and default flag.
  struct Case {
    const char* name;
    std::vector<InputDevice> found;
    std::vector<std::string> listed;
  };
  // A default device decides which host is kept: with Mic the default on H, the device on O is
  // dropped. Without a default there is nothing to choose by, so O's "b" and H's "a" both stay.
  const Case cases[] = {
      {"two defaults on one host, by name",
       {{"h:1", "Zed", "H", true}, {"h:2", "Mic", "H", false}, {"h:3", "Alpha", "H", true}},
       {"Alpha*", "Zed*", "Mic"}},
      {"other hosts dropped",
       {{"o:1", "Other", "O", false}, {"h:1", "Mic", "H", true}, {"h:2", "Aux", "H", false}},
       {"Mic*", "Aux"}},
      {"no default: every host, by name",
       {{"o:1", "b", "O", false}, {"h:1", "a", "H", false}},
       {"a", "b"}},
      {"prefix first, capitals before small letters",
       {{"1", "mic two", "H", false}, {"2", "mic", "H", false}, {"3", "Mic", "H", false}},
       {"Mic", "mic", "mic two"}},
      {"equal names keep the listing's order",
       {{"x:1", "Same", "H", false}, {"x:2", "Same", "H", false}},
       {"Same", "Same"}},
      {"nothing found", {}, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(names(microphone_list(c.found)), c.listed) << c.name;

  // Names can't show whether two equal entries swapped places, so the id tells them apart.
  auto stable = microphone_list({{"x:1", "Same", "H", false}, {"x:2", "Same", "H", false}});
  EXPECT_EQ(stable[0].id, "x:1");
}

TEST(MicrophoneList, AnswersTheListOrAnEmptyListWithTheReason) {
  async::Runtime runtime(1);
  auto devices = std::make_shared<platform::audio::FakeDevices>();
  // Lists anew on each call, so the answer follows the fake's current state. Comparing the written
  // text also pins the key names and their order.
  auto answer = [&] { return json::write(runtime.block_on(list_microphones(devices)).to_json()); };

  // Finding no devices is not a failure: the list is empty and the error stays null.
  EXPECT_EQ(answer(), R"({"devices":[],"error":null})");
  devices->set_inputs({{"PulseAudio:mic", "Desk mic", "PulseAudio", true}});
  EXPECT_EQ(answer(), R"({"devices":[{"id":"PulseAudio:mic","name":"Desk mic","default":true}],)"
                      R"("error":null})");
  devices->fail_listing("couldn't reach the sound server: Connection refused");
  EXPECT_EQ(answer(),
            R"({"devices":[],"error":"Couldn't list microphones: couldn't reach the sound )"
            R"(server: Connection refused"})");
}

}  // namespace
}  // namespace vellora::voice
