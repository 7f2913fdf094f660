#pragma once
// The camera of a live stream: a task of the run that publishes the camera as its own broadcast
// while the sharer has it on and the stream is not paused, following the chosen device and telling
// the sharer when the camera fails.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/async.hpp"
#include "platform/camera/camera.hpp"
#include "platform/encoder/encoder.hpp"
#include "relay/model.hpp"
#include "stream/bandwidth.hpp"
#include "stream/handle.hpp"

namespace vellora::stream {

inline constexpr std::string_view kCameraBroadcast = "camera/host.hang";
// The camera encoder's starting rate and the most it may follow its budget up to.
inline constexpr uint64_t kCameraBitrate = 600'000;

// The text the sharer sees when a running camera ended by itself: the access text when the
// system refused the camera, "The camera stopped." for an end without error, else "Camera: "
// and the error's text.
std::string camera_failure_text(const std::exception_ptr& error);

struct CameraInputs {
  // Where the camera broadcast is created; the run's, which outlives the task.
  relay::Origin* publish = nullptr;
  std::shared_ptr<async::Watched<LiveControls>> controls;
  std::shared_ptr<DeviceChoice> device;
  std::shared_ptr<Budget> budget;
  // Stream time 0: camera pictures share the screens' time line.
  async::TimePoint epoch{};
  platform::camera::Cameras cameras;
  platform::encoder::OpenEncoder open_encoder;
  // Hands a text for "camera-error" to the run.
  std::function<void(std::string)> report_error;
  // Turned true at the end of the run.
  std::shared_ptr<async::Watched<bool>> stop;
  async::Clock* clock = &async::monotonic_clock();
};

// Publishes "camera/host.hang" (catalog and track "0.avc3", a fresh broadcast at every start)
// while the camera is on and the stream not paused. A camera that fails or stops delivering is
// switched off and reported; it stays off until the sharer turns it on again. Ends when the stop
// switch turns true, or with "failed to create the camera broadcast: ..." (or the catalog's error)
// when the broadcast cannot be made, switching the camera off first.
async::Task<void> camera_task(CameraInputs in);

// What a stream's camera is made with, chosen where the program is put together.
struct CameraHooks {
  platform::camera::Cameras cameras;
  platform::encoder::OpenEncoder open_encoder;
  // The camera's task; empty: `camera_task`.
  std::function<async::Task<void>(CameraInputs)> task;
};

}  // namespace vellora::stream
