#pragma once
// The record of a running live session, held in the application state while live: whether one
// is present is what "live" means to every command.
#include <optional>
#include <string>

#include "base/async.hpp"

namespace vellora::stream {

// The chosen microphone or camera: a device id, or none for the system default.
using DeviceChoice = async::Watched<std::optional<std::string>>;

struct LiveSession {
  std::string id;
  std::string host_token;
  std::shared_ptr<DeviceChoice> mic_device = std::make_shared<DeviceChoice>(std::nullopt);
  std::shared_ptr<DeviceChoice> camera_device = std::make_shared<DeviceChoice>(std::nullopt);
};

}  // namespace vellora::stream
