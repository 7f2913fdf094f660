#pragma once
// The voice of a running stream, one part of it: the broadcast "voices/host.hang", the speaker
// for viewers' voices, and the microphone task and the listener, children of the part's task
// group. What goes wrong is told to the sharer; none of it ends the stream.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/async/task.hpp"
#include "base/async/time.hpp"
#include "platform/audio/speaker.hpp"
#include "relay/model.hpp"
#include "stream/stream_part.hpp"
#include "voice/listen/policy.hpp"
#include "voice/microphone/microphone.hpp"

namespace vellora::stream {

inline constexpr std::string_view kVoiceBroadcast = "voices/host.hang";

// What the voice is made with, built where the stream goes live.
struct VoiceInputs {
  // The microphone task's inputs; its speaker, broadcast, error report and clock are the part's.
  // Its devices are the speaker's too.
  voice::MicrophoneInputs microphone;
  // Whom the sharer may hear.
  std::shared_ptr<voice::VoicePolicy> policy;
};

class StreamVoice final : public StreamPart, public std::enable_shared_from_this<StreamVoice> {
 public:
  // Hands a sentence for "mic-error" to the run.
  using ReportError = std::function<void(std::string)>;

  // Creates the voice broadcast in `publish`; fails with "failed to create the voice broadcast"
  // and the cause.
  StreamVoice(async::Executor executor, relay::Origin& publish, ReportError report,
              async::Clock& clock);

  // Viewers heard just now (the statistics read it).
  const std::shared_ptr<std::atomic<std::uint64_t>>& talking() const { return talking_; }

  // Opens the speaker (none when there is none, which the sharer hears of once), then starts the
  // microphone task and the listener for viewers' voices from `consume`.
  async::Task<void> start(VoiceInputs in, relay::Origin consume);
  // Closes the broadcast; viewers see the voice go.
  void close() override { broadcast_.close(); }

 private:
  ReportError report_;
  relay::BroadcastProducer broadcast_;
  // Plays viewers' voices; none without a speaker.
  std::shared_ptr<platform::audio::Speaker> speaker_;
  std::shared_ptr<std::atomic<std::uint64_t>> talking_ =
      std::make_shared<std::atomic<std::uint64_t>>(0);
};

}  // namespace vellora::stream
