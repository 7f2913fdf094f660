#pragma once
// The camera commands of the interface: switching the camera of a running stream on and off,
// choosing which camera it uses, and listing the cameras to choose from.
#include <optional>
#include <string>

#include "app/app.hpp"
#include "base/async.hpp"
#include "base/json.hpp"
#include "platform/camera/camera.hpp"

namespace vellora::stream {

// Sets the camera switch of the live session; nothing without one. Watchers wake only on change.
async::Task<void> set_camera(app::AppState& state, bool enabled);

// Chooses the live session's camera (none: the system default); nothing without a session.
async::Task<void> set_camera_device(app::AppState& state, std::optional<std::string> device);

// {devices: [{id, name}, ...]} from a thread named "capture"; a listing that fails or cannot run
// answers no devices and an `error` text ("Couldn't list cameras: ..."), and logs why. Never
// throws.
async::Task<json::Value> list_cameras(platform::camera::Cameras cameras);

}  // namespace vellora::stream
