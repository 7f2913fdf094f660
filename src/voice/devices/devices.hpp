#pragma once
// The microphones the sharer may pick: the default audio host's input devices, the default first.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/task.hpp"
#include "base/json.hpp"
#include "platform/audio/audio.hpp"

namespace vellora::voice {

struct MicrophoneInfo {
  std::string id;
  std::string name;
  bool is_default = false;
  json::Value to_json() const;
  bool operator==(const MicrophoneInfo&) const = default;
};

// The answer of `list_microphones`: the devices, and the sentence for people when listing failed.
struct DeviceList {
  std::vector<MicrophoneInfo> devices;
  std::optional<std::string> error;
  json::Value to_json() const;
};

// Keeps the devices of the host of the first default device (all when none is default) and
// orders them default first, then by name bytewise, stably.
std::vector<MicrophoneInfo> microphone_list(const std::vector<platform::audio::InputDevice>& found);

// The input devices, listed on a worker of the blocking pool. Throws vellora::Error; a worker
// that fails gives "audio host thread failed: {}".
async::Task<std::vector<platform::audio::InputDevice>> list_inputs(
    std::shared_ptr<platform::audio::Devices> devices);

// Never fails: a failed listing is an empty list with "Couldn't list microphones: {}".
async::Task<DeviceList> list_microphones(std::shared_ptr<platform::audio::Devices> devices);

}  // namespace vellora::voice
