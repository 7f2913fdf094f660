/*
 * Carries out the interface's camera commands. The two setters take the lock on the live session
 * and change values that the running camera watches, so they neither start nor stop a camera
 * themselves. Listing needs no session: it asks the platform on a short-lived thread and turns
 * each outcome, good or bad, into the same JSON shape.
 */
#include "stream/camera_commands.hpp"

#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "base/thread_name.hpp"
#include "stream/handle.hpp"

namespace vellora::stream {

namespace {

constexpr std::string_view kTarget = log_targets::kStream;

using Listing = std::variant<std::vector<platform::camera::CameraInfo>, std::string>;

json::Value device_list(const std::vector<platform::camera::CameraInfo>& cameras) {
  json::Value devices = json::Value::array();
  for (const auto& camera : cameras)
    devices.push_back(json::Value::object({{"id", camera.id}, {"name", camera.name}}));
  // The interface reads `error` on every answer: null when the listing worked.
  return json::Value::object({{"devices", std::move(devices)}, {"error", json::Value()}});
}

// Keeps the shape of a good answer, so the interface can read `devices` without checking first: no
// camera support gives an empty array and "Couldn't list cameras: no camera support".
json::Value failed_list(const std::string& cause) {
  log::warn(kTarget, "couldn't list cameras", {{"error", cause}});
  return json::Value::object(
      {{"devices", json::Value::array()}, {"error", "Couldn't list cameras: " + cause}});
}

}  // namespace

async::Task<void> set_camera(app::AppState& state, bool enabled) {
  // The lock is held to the end of the function, so the session cannot be swapped between the
  // check and the change.
  auto live = co_await state.live.lock();
  if (!*live || !(*live)->stream)
    co_return;
  (*live)->stream->controls->modify([enabled](LiveControls& c) { c.camera = enabled; });
}

async::Task<void> set_camera_device(app::AppState& state, std::optional<std::string> device) {
  auto live = co_await state.live.lock();
  if (!*live || !(*live)->camera_device)
    co_return;
  // Needs the session's device choice but, unlike the switch above, no running stream.
  app::replace_device_choice(*(*live)->camera_device, std::move(device));
}

async::Task<json::Value> list_cameras(platform::camera::Cameras cameras) {
  if (!cameras.list)
    co_return failed_list("no camera support");
  // Carries either the cameras or an error text; the variant's type tells which.
  auto [sender, receiver] = async::oneshot<Listing>();
  try {
    // Slow camera drivers hold up neither the runtime nor a stream; the thread is let go.
    std::thread([list = std::move(cameras.list), sender = std::move(sender)]() mutable {
      name_this_thread("capture");
      try {
        sender.send(list());
      } catch (const std::exception& e) {
        // Caught here because an exception leaving a thread's function would end the whole
        // program.
        sender.send(error_text(e));
      }
    }).detach();
  } catch (const std::system_error&) {
    co_return failed_list("failed to start the capture thread");
  }
  std::optional<Listing> result = co_await receiver.receive();
  if (!result)
    co_return failed_list("the listing ended without an answer");
  if (auto* error = std::get_if<std::string>(&*result))
    co_return failed_list(*error);
  co_return device_list(std::get<std::vector<platform::camera::CameraInfo>>(*result));
}

}  // namespace vellora::stream
