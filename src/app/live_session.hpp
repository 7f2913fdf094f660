#pragma once
// The record of a running live session, held in the application state while live: whether one
// is present is what "live" means to every command.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async.hpp"
#include "displays/display_info.hpp"

// The handle of a running stream belongs to the stream layer, which stands above this one and
// alone reads it: a session here only holds it. Hence a declaration, not an include, which would
// make the two folders include each other.
namespace vellora::stream {
struct StreamHandle;
}

namespace vellora::app {

// The four live switches, one byte each. Redaction and pause start off at every go-live.
struct LiveControls {
  bool mic = false;
  bool camera = false;
  bool paused = false;
  bool redact = false;
  friend bool operator==(const LiveControls&, const LiveControls&) = default;
};

// The chosen microphone or camera: a device id, or none for the system default.
using DeviceChoice = async::Watched<std::optional<std::string>>;

// One streamed screen: its number in the stream (broadcast name, pointer sheet) and the display
// as it was chosen.
struct StreamedScreen {
  std::uint64_t index = 0;
  displays::DisplayInfo display_info;
};

struct LiveSession {
  std::string id;
  std::string host_token;
  // The service base address the session was created or started at: its stop goes there.
  std::string base;
  // Whether the session's invitation link needs no password.
  bool is_public = false;
  // Tells go-lives of the same session apart, so that the clean-up of one that ended never
  // touches a newer one.
  std::uint64_t generation = 0;
  std::shared_ptr<DeviceChoice> mic_device = std::make_shared<DeviceChoice>(std::nullopt);
  std::shared_ptr<DeviceChoice> camera_device = std::make_shared<DeviceChoice>(std::nullopt);

  // Sends the stop signal to the stream's run and completes once its thread has ended; empty
  // while no stream runs for the session.
  std::function<async::Task<void>()> stop_run;

  std::string watch_url;
  std::string password;
  // The base broadcast name the service granted: screen 0's broadcast.
  std::string broadcast;
  std::vector<StreamedScreen> screens;
  // Wall-clock milliseconds since the Unix epoch at which the stream started.
  std::uint64_t started_at = 0;
  // The replay flag the session was started with.
  bool record = false;
  // The running stream; none where a session stands without one (tests).
  std::shared_ptr<stream::StreamHandle> stream;
};

// Ends the session's stream and waits for its thread; at once when there is none. Never fails.
// The task holds what it needs, so the session may go before it is awaited.
inline async::Task<void> stop_stream(const LiveSession& session) {
  if (!session.stop_run)
    return []() -> async::Task<void> { co_return; }();
  return session.stop_run();
}

}  // namespace vellora::app
