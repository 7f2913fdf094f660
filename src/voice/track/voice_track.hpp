#pragma once
// The sharer's voice track: the capture of a microphone, its clean-up, resampling to 48 kHz and
// Opus coding, written as the track "audio" of the voice broadcast. The capture is run by its
// driver on a thread of its own and steered through its handle from the stream thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/async/task.hpp"
#include "base/async/time.hpp"
#include "base/async/watched.hpp"
#include "media/producer.hpp"
#include "platform/audio/audio.hpp"
#include "platform/audio/processing.hpp"
#include "relay/model.hpp"

namespace vellora::voice {

struct MicrophoneSource {
  enum class Kind { microphone, system };
  Kind kind = Kind::microphone;
  // With a microphone: the device's id, or none for the system's default input.
  std::optional<std::string> device;

  static MicrophoneSource microphone(std::optional<std::string> device) {
    return {Kind::microphone, std::move(device)};
  }
  static MicrophoneSource system() { return {Kind::system, std::nullopt}; }
  // "Microphone(default)", "Microphone(ID)" or "System", for the log.
  std::string describe() const;
  bool operator==(const MicrophoneSource&) const = default;
};

enum class MicrophoneState { Stopped, Waiting, Starting, Live, Failed, Ended };
std::string_view state_name(MicrophoneState state);

struct MicrophoneStatus {
  MicrophoneState state = MicrophoneState::Stopped;
  std::optional<std::string> error;
  std::optional<platform::audio::InputDevice> device;
  MicrophoneSource source;
};

struct CaptureOptions {
  MicrophoneSource source;
  // What the speaker plays, when there is a speaker.
  std::shared_ptr<platform::audio::EchoReference> echo_reference;
};

struct VoiceTrackConfig {
  std::string track = "audio";
  std::uint32_t sample_rate = 48000;
  std::uint32_t bitrate = 32000;
  std::uint32_t frame_ms = 20;
  bool fec = true;
  bool dtx = false;
  CaptureOptions capture;
  // The stream's time origin: frame timestamps count from it.
  async::TimePoint origin{};
};

// Shared between the handle, the driver and the track writer.
struct CaptureShared;

// The capture's status updates; after a burst only the latest may be seen.
class StatusStream {
 public:
  explicit StatusStream(std::shared_ptr<CaptureShared> shared) : shared_(std::move(shared)) {}
  // The next update, or none once the capture is gone.
  async::Task<std::optional<MicrophoneStatus>> next();

 private:
  std::shared_ptr<CaptureShared> shared_;
  std::uint64_t seen_ = 0;
};

class CaptureHandle {
 public:
  explicit CaptureHandle(std::shared_ptr<CaptureShared> shared) : shared_(std::move(shared)) {}
  CaptureHandle(CaptureHandle&&) = default;
  CaptureHandle& operator=(CaptureHandle&&) = default;
  // Letting go of the handle ends the capture: its driver finishes.
  ~CaptureHandle();

  void start();
  void stop();
  void set_source(MicrophoneSource source);
  StatusStream statuses() const { return StatusStream(shared_); }

 private:
  std::shared_ptr<CaptureShared> shared_;
};

class CaptureDriver {
 public:
  explicit CaptureDriver(std::shared_ptr<CaptureShared> shared) : shared_(std::move(shared)) {}
  // Captures, cleans, codes and hands the frames to the track as the handle commands, until the
  // handle is let go. Blocks the thread it runs on: give it a thread of its own.
  async::Task<void> run();

 private:
  std::shared_ptr<CaptureShared> shared_;
};

struct VoiceTrack {
  CaptureHandle handle;
  CaptureDriver driver;
};

// Creates the track and its catalog entry on the stream thread (`executor` is that thread's);
// nothing is captured until the driver runs and the handle starts it. Throws vellora::Error.
VoiceTrack create_voice_track(relay::BroadcastProducer& broadcast, media::CatalogProducer& catalog,
                              VoiceTrackConfig config,
                              std::shared_ptr<platform::audio::Devices> devices,
                              async::Executor executor);

}  // namespace vellora::voice
