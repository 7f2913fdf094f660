#pragma once
// The body of one live stream, run to its end on the stream thread: it starts the chosen screens,
// the voice broadcast and the relay session, then serves everything that happens while live (a
// screen's pipeline ending, a request to add or remove a screen, the relay coming and going, the
// stop signal) one at a time until something ends the stream, and winds it down within a bounded
// time.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async.hpp"
#include "base/json.hpp"
#include "capture/channel.hpp"
#include "displays/display_info.hpp"
#include "mirror/mirror.hpp"
#include "platform/audio/audio.hpp"
#include "relay/client.hpp"
#include "stream/camera.hpp"
#include "stream/handle.hpp"
#include "stream/screen_tasks.hpp"
#include "stream/status.hpp"
#include "voice/listen/policy.hpp"

namespace vellora::stream {

// Emits one event to every window; failures are the emitter's to swallow.
using EmitEvent = std::function<void(std::string_view event, const json::Value& payload)>;

inline constexpr std::string_view kVoiceBroadcast = "voices/host.hang";

struct RunInputs {
  // The live session's id: every event of the stream carries it.
  std::string session;
  EmitEvent emit;
  // The displays chosen at go-live, in stream order.
  std::vector<displays::DisplayInfo> screens;
  // The base broadcast name of the session's grant.
  std::string broadcast;
  // The relay URL of the grant, as the service gave it (its query carries the grant).
  std::string relay_url;
  bool record = false;
  std::shared_ptr<async::Watched<LiveControls>> controls;
  std::shared_ptr<DeviceChoice> mic_device;
  std::shared_ptr<DeviceChoice> camera_device;
  std::shared_ptr<std::atomic<bool>> mirror;
  std::optional<capture::Sender<mirror::MirrorPicture>> mirror_pictures;
  async::TimePoint epoch{};
  std::shared_ptr<async::Channel<AddRequest>> add_requests;
  std::shared_ptr<async::Channel<RemoveRequest>> remove_requests;
  std::optional<async::OneshotReceiver<bool>> stop;
  // The sound devices; none: the stream runs without voice (no microphone, speaker or viewers).
  std::shared_ptr<platform::audio::Devices> audio;
  std::shared_ptr<voice::VoicePolicy> voice_policy = std::make_shared<voice::VoicePolicy>();
  ScreenHooks screen_hooks;
  CameraHooks camera;
  // The relay client's settings; the run keeps reconnecting without a time limit.
  relay::ClientConfig relay;
  // Sees every statistics sample (analytics).
  std::function<void(const StreamStats&)> on_stats;
  async::Clock* clock = &async::monotonic_clock();
};

// The relay settings of a stream: the client's defaults, reconnecting without a time limit, and
// only the viewers' voices consumed.
relay::ClientConfig stream_relay_config();

// Runs the stream to its end: returns after a stop or when no screen is left, throws the error
// that ended it ("no screen selected", a screen's start error, "capture failed: ...", "stats
// track failed: ...", "relay connection failed: ...", ...). Run it on a single-threaded
// executor.
async::Task<void> run_stream(RunInputs inputs);

}  // namespace vellora::stream
