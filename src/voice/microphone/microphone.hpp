#pragma once
// The sharer's microphone for the length of one stream: the voice track is set up once, the
// capture runs exactly while the microphone is on and the stream not paused, follows the chosen
// device (the system default while it is missing, back to it when it returns), and a failure
// that lasts 5 s turns the microphone off with one sentence for the interface.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/live_session.hpp"
#include "base/async/task.hpp"
#include "base/async/time.hpp"
#include "base/async/watched.hpp"
#include "platform/audio/audio.hpp"
#include "platform/audio/speaker.hpp"
#include "relay/model.hpp"
#include "voice/track/voice_track.hpp"

namespace vellora::voice {

// A failure of the capture that lasts this long switches the microphone off.
inline constexpr auto kRecoveryTime = std::chrono::seconds(5);
inline constexpr auto kDeviceCheck = std::chrono::seconds(1);

// What became of the microphone the last time it was wanted: open, or the sentence of why it
// is not. `attempts` counts the outcomes, so that a watcher tells a new one from an old one.
struct MicrophoneReport {
  bool open = false;
  std::optional<std::string> failure;
  std::uint64_t attempts = 0;
  bool operator==(const MicrophoneReport&) const = default;
};

struct MicrophoneInputs {
  // The stream's time origin.
  async::TimePoint origin{};
  std::shared_ptr<async::Watched<app::LiveControls>> controls;
  std::shared_ptr<app::DeviceChoice> mic_device;
  // None when no speaker could be opened.
  std::shared_ptr<platform::audio::Speaker> speaker;
  // The broadcast "voices/host.hang"; the run keeps it while the task lives.
  relay::BroadcastProducer* voice = nullptr;
  // Sends a sentence to the interface; never waits, drops it when the run is gone.
  std::function<void(std::string)> mic_errors;
  std::shared_ptr<platform::audio::Devices> devices;
  // Where the task says whether the microphone opened; none: nowhere.
  std::shared_ptr<async::Watched<MicrophoneReport>> report;
  // Runs a capture driver on a thread of its own; completes when the driver has ended.
  std::function<async::Task<void>(CaptureDriver)> capture_thread;
  async::Clock* clock = &async::monotonic_clock();
};

// Ends with success when the capture ends or its statuses do, or throws: a failed set-up ("couldn't
// start the voice track: ...") or a failed capture ("the microphone stopped: ..."). Run it on the
// stream thread.
async::Task<void> microphone_task(MicrophoneInputs inputs);

}  // namespace vellora::voice
