#pragma once
// The stream thread `vellora-stream`: started once per go-live with everything the running
// stream shares with the live session, it runs the stream to its end on a runtime of its own,
// reports the end to analytics and the interface, and hands the clean-up back to the
// application.
#include <boost/asio/io_context.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analytics/analytics.hpp"
#include "base/async.hpp"
#include "displays/display_info.hpp"
#include "stream/handle.hpp"
#include "stream/run.hpp"

namespace vellora::stream {

struct StreamRequest {
  std::vector<displays::DisplayInfo> screens;
  std::optional<std::string> mic_device;
  std::optional<std::string> camera_device;
  bool record = false;
  bool mic = false;
  bool camera = false;
};

struct StreamStart {
  std::string session;
  // The grant's relay URL (already checked to parse) and base broadcast name.
  std::string relay_url;
  std::string broadcast;
  StreamRequest request;
  // The session's analytics, owned by the stream thread from now on; may be absent.
  std::unique_ptr<analytics::Analytics> analytics;
  EmitEvent emit;
  // The clean-up after the stream, run on the stream thread once the end was reported.
  std::function<void()> after_end;
  ScreenHooks screen_hooks;
  CameraHooks camera;
  relay::ClientConfig relay = stream_relay_config();
  // None: no voice.
  std::shared_ptr<platform::audio::Devices> audio;
  // Builds the stream thread's runtime; throws with the system's text when it cannot. Empty: a
  // single-threaded I/O context.
  std::function<std::unique_ptr<boost::asio::io_context>()> make_runtime;
};

struct StartedStream {
  std::shared_ptr<StreamHandle> handle;
  std::shared_ptr<DeviceChoice> mic_device;
  std::shared_ptr<DeviceChoice> camera_device;
};

// Creates the switches, choices, queues, stop signal and mirror thread, queues "session.live"
// and starts the stream thread. Fails only when the thread cannot be started, with the system's
// text.
StartedStream start_stream(StreamStart start);

// Fires the stop signal and waits, off the runtime's threads, until the stream thread is gone.
// Never fails.
async::Task<void> stop_stream(std::shared_ptr<StreamHandle> handle);

}  // namespace vellora::stream
