/*
 * Plays voices through one output device. Callers write samples into a sink, which resamples them
 * on the caller's thread and queues them in a buffer shared with the mixer. The playback thread
 * started by open() takes one step from each queue, sums and clamps the samples, writes the result
 * to the device and then hands it to the echo reference. The mixer's lock guards the list of
 * buffers and each buffer has its own lock, so a writer meets the playback thread only at its own
 * queue. The thread runs until the speaker's destructor sets the stop flag.
 */
#include "platform/audio/speaker.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <exception>
#include <future>
#include <system_error>
#include <utility>

#include "base/error.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "platform/audio/resampler.hpp"

namespace vellora::platform::audio {

namespace {

// 48000 / 100 gives 480 frames, or 960 interleaved stereo samples for each step.
constexpr std::size_t kStepFrames = kSpeakerRate / 100;  // 10 ms
// A sink keeps at most this much queued; beyond it the oldest part goes.
constexpr std::size_t kMaxQueued = kSpeakerRate / 1000 * 200 * kSpeakerChannels;

}  // namespace

// Held by both the sink and the mixer's list. The mutex covers the resampler and the queue, as the
// writer and the playback thread run at the same time.
struct Sink::Buffer {
  std::mutex mutex;
  Resampler resampler;
  std::vector<float> converted;
  std::deque<float> queued;
  Buffer(std::uint32_t rate, std::uint32_t channels)
      : resampler(rate, channels, kSpeakerRate, kSpeakerChannels) {}
};

class Mixer {
 public:
  std::mutex mutex;
  std::vector<std::shared_ptr<Sink::Buffer>> buffers;
  std::atomic<bool> stopping{false};
  std::shared_ptr<EchoReference> echo = std::make_shared<EchoReference>();

  void mix(float* out) {
    std::fill(out, out + kStepFrames * kSpeakerChannels, 0.0f);
    std::vector<std::shared_ptr<Sink::Buffer>> sinks;
    {
      // Copying the pointers keeps a buffer alive if its sink is destroyed during this step, and
      // frees the list before any queue's lock is taken.
      std::lock_guard lock(mutex);
      sinks = buffers;
    }
    for (const auto& sink : sinks) {
      std::lock_guard lock(sink->mutex);
      // A short queue adds what it has and the rest of the step gets nothing from it: with 300
      // samples queued, only the first 300 of 960 change.
      const std::size_t take = std::min(sink->queued.size(), kStepFrames * kSpeakerChannels);
      for (std::size_t i = 0; i < take; ++i)
        out[i] += sink->queued[i];
      sink->queued.erase(sink->queued.begin(),
                         sink->queued.begin() + static_cast<std::ptrdiff_t>(take));
    }
    // Clamped only after all sinks are added, since the sum can leave the range: 0.7 and 0.6 give
    // 1.3, which becomes 1.0.
    for (std::size_t i = 0; i < kStepFrames * kSpeakerChannels; ++i)
      out[i] = std::clamp(out[i], -1.0f, 1.0f);
  }
};

Sink::Sink(std::shared_ptr<Mixer> mixer, std::uint32_t rate, std::uint32_t channels)
    : mixer_(std::move(mixer)), buffer_(std::make_shared<Buffer>(rate, channels)) {
  std::lock_guard lock(mixer_->mutex);
  mixer_->buffers.push_back(buffer_);
}

Sink::~Sink() {
  std::lock_guard lock(mixer_->mutex);
  std::erase(mixer_->buffers, buffer_);
}

void Sink::write(const float* samples, std::size_t frames) {
  std::lock_guard lock(buffer_->mutex);
  buffer_->converted.clear();
  buffer_->resampler.process(samples, frames, buffer_->converted);
  buffer_->queued.insert(buffer_->queued.end(), buffer_->converted.begin(),
                         buffer_->converted.end());
  // The cap is 48000 / 1000 * 200 * 2 = 19200 samples, 200 ms of stereo. A queue that reaches
  // 19680 loses its first 480.
  if (buffer_->queued.size() > kMaxQueued) {
    const std::size_t drop = buffer_->queued.size() - kMaxQueued;
    buffer_->queued.erase(buffer_->queued.begin(),
                          buffer_->queued.begin() + static_cast<std::ptrdiff_t>(drop));
  }
}

std::shared_ptr<Speaker> Speaker::open(std::shared_ptr<Devices> devices) {
  std::shared_ptr<Speaker> speaker(new Speaker());
  speaker->mixer_ = std::make_shared<Mixer>();
  auto ready = std::make_shared<std::promise<void>>();
  auto opened = ready->get_future();
  try {
    // The thread holds the mixer, not the speaker. If it held the speaker, the destructor that
    // stops the thread could never run.
    speaker->thread_ = std::thread([devices, mixer = speaker->mixer_, ready]() mutable {
      pthread_setname_np(pthread_self(), "playback");
      std::unique_ptr<Output> output;
      try {
        output = devices->open_output(kSpeakerRate, kSpeakerChannels);
      } catch (...) {
        ready->set_exception(std::current_exception());
        return;
      }
      ready->set_value();
      ready.reset();
      std::vector<float> step(kStepFrames * kSpeakerChannels);
      bool failing = false;
      while (!mixer->stopping.load()) {
        mixer->mix(step.data());
        try {
          output->write(step.data(), kStepFrames);
        } catch (const std::exception& e) {
          // A speaker that went away plays nothing more; the voices keep being read. Said once
          // for each run of failed writes, not every step.
          if (!std::exchange(failing, true))
            log::warn(log_targets::kMain, "the speaker stopped playing",
                      {{"error", error_text(e)}});
          // Without this pause, a write that fails at once would spin the loop. It lasts as long
          // as one step, so the queues still drain at about their normal pace.
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          continue;
        }
        failing = false;
        // Reached only after a successful write, so sound that the device did not take is kept out
        // of the echo reference.
        mixer->echo->push(step.data(), kStepFrames);
      }
    });
  } catch (const std::system_error& e) {
    throw with_context("cannot spawn the playback thread", e);
  }
  try {
    opened.get();
  } catch (const std::future_error&) {
    speaker->mixer_->stopping = true;
    throw Error("the playback thread stopped");
  }
  // The device's own error propagates as it is; the destructor joins the finished thread.
  return speaker;
}

Speaker::~Speaker() {
  // The flag has to be set before the join, because the playback loop ends only when it reads it.
  mixer_->stopping = true;
  if (thread_.joinable())
    thread_.join();
}

std::unique_ptr<Sink> Speaker::add_sink(std::uint32_t rate, std::uint32_t channels) {
  {
    // The lock ends with this block because the Sink constructor locks the same mutex, which is
    // not recursive.
    std::lock_guard lock(mixer_->mutex);
    if (mixer_->buffers.size() >= kMaxSinks)
      throw Error("at most " + std::to_string(kMaxSinks) + " playback sinks per device");
  }
  return std::make_unique<Sink>(mixer_, rate, channels);
}

std::shared_ptr<EchoReference> Speaker::echo_reference() const {
  return mixer_->echo;
}

std::size_t Speaker::sinks() const {
  std::lock_guard lock(mixer_->mutex);
  return mixer_->buffers.size();
}

}  // namespace vellora::platform::audio
