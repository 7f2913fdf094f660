/*
 * Construction creates the broadcast, so a stream that cannot publish it fails before any task
 * runs. start() then opens the speaker on the blocking pool and spawns the microphone task and the
 * listener into the part's task group, both with the same speaker, null when opening it failed.
 * Once stop() was called, the end of either task is passed over in silence.
 */
#include "stream/stream_voice.hpp"

#include <utility>

#include "app/commands.hpp"
#include "base/async/blocking_pool.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "voice/listen/listen.hpp"

namespace vellora::stream {

namespace {

constexpr std::string_view kTarget = log_targets::kStream;

relay::BroadcastProducer create_voice_broadcast(relay::Origin& publish) {
  try {
    return publish.create_broadcast(std::string(kVoiceBroadcast));
  } catch (const std::exception& e) {
    throw with_context("failed to create the voice broadcast", e);
  }
}

}  // namespace

StreamVoice::StreamVoice(async::Executor executor, relay::Origin& publish, ReportError report,
                         async::Clock& clock)
    : StreamPart(std::move(executor), clock),
      report_(std::move(report)),
      broadcast_(create_voice_broadcast(publish)) {}

async::Task<void> StreamVoice::start(VoiceInputs in, relay::Origin consume) {
  std::optional<std::string> failure;
  try {
    // Off the stream thread. (Named: g++ 12 mishandles a lambda temporary inside an awaited
    // call.)
    auto open = [devices = in.microphone.devices] {
      return platform::audio::Speaker::open(devices);
    };
    speaker_ = co_await async::run_blocking(std::move(open));
  } catch (const std::exception& e) {
    failure = error_text(e);
  }
  if (failure) {
    log::warn(kTarget, "no speaker; viewers' voices won't play", {{"error", *failure}});
    if (report_)
      report_("Couldn't open a speaker, so you won't hear viewers: " + *failure);
  }

  // `in.microphone` is moved from here; `in.policy` is a member of its own and still whole for the
  // listener below.
  voice::MicrophoneInputs mic = std::move(in.microphone);
  mic.speaker = speaker_;
  // The task works on a member of this object, so the object must outlive it: join before letting
  // the last reference go.
  mic.voice = &broadcast_;
  mic.mic_errors = report_;
  mic.clock = &clock();
  // Weak, since the object owns the group that runs these callbacks. It needs a shared_ptr owner:
  // without one, lock() yields null and both callbacks return unheard.
  auto self = weak_from_this();
  tasks().spawn(voice::microphone_task(std::move(mic)), [self](std::exception_ptr error) {
    auto voice = self.lock();
    if (!voice || voice->stopping() || !error)
      return;
    std::string text = "the microphone stopped";
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      text = error_text(e);
    } catch (...) {
    }
    log::error(kTarget, "microphone stopped", {{"error", text}});
    if (voice->report_)
      voice->report_(text);
  });
  tasks().spawn(voice::listen_to_viewers(speaker_, std::move(consume), talking_, in.policy),
                [self](std::exception_ptr error) {
                  auto voice = self.lock();
                  // Unlike the microphone, a listener that ends without an error is logged too;
                  // neither case reaches `report_`.
                  if (!voice || voice->stopping())
                    return;
                  if (error) {
                    log::warn(kTarget, "stopped listening for viewers' voices",
                              {{"error", with_context("listening failed", error).text()}});
                  } else {
                    log::warn(kTarget, "stopped listening for viewers' voices");
                  }
                });
}

}  // namespace vellora::stream
