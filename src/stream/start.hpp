#pragma once
// What a go-live hands the stream thread, and what it gets back: the request and the grant, how
// the stream's parts are made, and the handle the commands keep of the running stream.
#include <boost/asio/io_context.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/analytics.hpp"
#include "base/json.hpp"
#include "displays/display_info.hpp"
#include "platform/audio/audio.hpp"
#include "relay/client.hpp"
#include "stream/camera.hpp"
#include "stream/handle.hpp"
#include "stream/screen_tasks.hpp"

namespace vellora::stream {

// Emits one event to every window; failures are the emitter's to swallow.
using EmitEvent = std::function<void(std::string_view event, const json::Value& payload)>;

// The relay settings of a stream: the client's defaults, reconnecting without a time limit, and
// only the viewers' voices consumed.
relay::ClientConfig stream_relay_config();

struct StreamRequest {
  // The displays chosen at go-live, in stream order.
  std::vector<displays::DisplayInfo> screens;
  std::optional<std::string> mic_device;
  std::optional<std::string> camera_device;
  bool record = false;
  bool mic = false;
  bool camera = false;
};

struct StreamStart {
  // The live session's id: every event of the stream carries it.
  std::string session;
  // The grant's relay URL (already checked to parse; its query carries the grant) and base
  // broadcast name.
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
  // The relay client's settings; the run keeps reconnecting without a time limit.
  relay::ClientConfig relay = stream_relay_config();
  // None: no voice (no microphone, speaker or viewers).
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

}  // namespace vellora::stream
