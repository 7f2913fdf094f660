#pragma once
// The speaker playback: a thread of its own that mixes every added sink into the default output
// device at 48 kHz stereo, and keeps what it played as the echo reference of the microphone.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/audio.hpp"
#include "platform/audio/processing.hpp"

namespace vellora::platform::audio {

inline constexpr std::size_t kMaxSinks = 64;
inline constexpr std::uint32_t kSpeakerRate = 48000;
inline constexpr std::uint32_t kSpeakerChannels = 2;

class Mixer;

// One voice's way into the mix: float samples at its own rate and channel count.
class Sink {
 public:
  // The queued samples, converted for the mix; shared with the mixer.
  struct Buffer;

  Sink(std::shared_ptr<Mixer> mixer, std::uint32_t rate, std::uint32_t channels);
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  // Leaves the mix.
  ~Sink();
  // Queues `frames` frames of interleaved samples for playing. An overlong queue loses its
  // oldest part (a voice that falls behind catches up instead of lagging).
  void write(const float* samples, std::size_t frames);

 private:
  std::shared_ptr<Mixer> mixer_;
  std::shared_ptr<Buffer> buffer_;
};

class Speaker {
 public:
  // Starts the playback thread and waits until it has opened the default output. Throws
  // vellora::Error: "cannot spawn the playback thread: {}", "the playback thread stopped", or the
  // device's own error.
  static std::shared_ptr<Speaker> open(std::shared_ptr<Devices> devices);
  Speaker(const Speaker&) = delete;
  Speaker& operator=(const Speaker&) = delete;
  // Stops and joins the playback thread.
  ~Speaker();

  // A new sink; at most kMaxSinks at a time ("at most 64 playback sinks per device").
  std::unique_ptr<Sink> add_sink(std::uint32_t rate, std::uint32_t channels);
  // What the speaker plays, 48 kHz stereo, for echo cancellation.
  std::shared_ptr<EchoReference> echo_reference() const;
  std::size_t sinks() const;

 private:
  Speaker() = default;
  std::shared_ptr<Mixer> mixer_;
  std::thread thread_;
};

}  // namespace vellora::platform::audio
