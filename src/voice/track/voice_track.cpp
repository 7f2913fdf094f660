/*
 * Turns microphone sound into coded frames on one thread and writes them to the broadcast on
 * another. The driver's loop reads a hundredth of a second at a time, resamples it, cleans it,
 * gathers whole frames and codes them into a queue; a coroutine on the stream thread empties that
 * queue into the track. The handle steers the loop through flags and a source in the shared state,
 * which the loop looks at between reads. Statuses travel the other way, through a numbered box
 * that keeps just the latest.
 */
#include "voice/track/voice_track.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "base/async/spawn.hpp"
#include "base/error.hpp"
#include "platform/audio/codec.hpp"
#include "platform/audio/resampler.hpp"

namespace vellora::voice {

namespace {

constexpr auto kRetry = std::chrono::seconds(1);
// Frames per group: a viewer who joins starts at most this many frames in the past.
constexpr std::uint64_t kFramesPerGroup = 5;

// Equality can leave out `latest`, since publish() raises `sequence` with every update.
struct StatusBox {
  std::uint64_t sequence = 0;
  std::optional<MicrophoneStatus> latest;
  bool ended = false;
  bool operator==(const StatusBox& other) const {
    return sequence == other.sequence && ended == other.ended;
  }
};

struct CodedFrame {
  std::uint64_t timestamp_us = 0;
  transport::Bytes payload;
};

}  // namespace

// `mutex` guards the two flags, `source` and `frames`. Once set, `closed` is never cleared.
// `devices` and `config` are filled in before the driver or the frame pump starts and only read
// afterwards, so they need no lock.
struct CaptureShared {
  std::mutex mutex;
  std::condition_variable wake;
  bool running = false;
  bool closed = false;
  MicrophoneSource source;
  std::deque<CodedFrame> frames;

  async::Watched<StatusBox> statuses;
  async::Watched<std::uint64_t> posted;

  std::shared_ptr<platform::audio::Devices> devices;
  VoiceTrackConfig config;

  void publish(MicrophoneStatus status) {
    statuses.modify([&](StatusBox& box) {
      ++box.sequence;
      box.latest = std::move(status);
    });
  }
};

std::string MicrophoneSource::describe() const {
  if (kind == Kind::system)
    return "System";
  return "Microphone(" + device.value_or("default") + ")";
}

std::string_view state_name(MicrophoneState state) {
  switch (state) {
    case MicrophoneState::Stopped:
      return "Stopped";
    case MicrophoneState::Waiting:
      return "Waiting";
    case MicrophoneState::Starting:
      return "Starting";
    case MicrophoneState::Live:
      return "Live";
    case MicrophoneState::Failed:
      return "Failed";
    case MicrophoneState::Ended:
      return "Ended";
  }
  return "Stopped";
}

async::Task<std::optional<MicrophoneStatus>> StatusStream::next() {
  for (;;) {
    auto seen = shared_->statuses.snapshot();
    // Tested before `ended`, so the last status is still delivered. With `seen_` at 3 and
    // `sequence` at 6 after a burst, the sixth update is returned and the fourth and fifth are
    // skipped.
    if (seen.value.sequence > seen_ && seen.value.latest) {
      seen_ = seen.value.sequence;
      co_return seen.value.latest;
    }
    if (seen.value.ended)
      co_return std::nullopt;
    co_await shared_->statuses.changed(seen.version);
  }
}

CaptureHandle::~CaptureHandle() {
  // A moved-from handle holds nothing and must not end the capture.
  if (!shared_)
    return;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
  }
  shared_->wake.notify_all();
  // pump_frames waits on `posted`, not on `wake`, so it needs this change to notice the closing.
  shared_->posted.modify([](std::uint64_t& n) { ++n; });
}

void CaptureHandle::start() {
  {
    // Set under the lock so that the change can't fall between the driver's test of the flags and
    // its going to sleep.
    std::lock_guard lock(shared_->mutex);
    shared_->running = true;
  }
  shared_->wake.notify_all();
}

void CaptureHandle::stop() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->running = false;
  }
  shared_->wake.notify_all();
}

void CaptureHandle::set_source(MicrophoneSource source) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->source = std::move(source);
  }
  shared_->wake.notify_all();
}

async::Task<void> CaptureDriver::run() {
  CaptureShared& shared = *shared_;
  const VoiceTrackConfig& config = shared.config;
  const std::size_t frame_samples = config.sample_rate / 1000 * config.frame_ms;
  platform::audio::VoiceEncoder encoder(platform::audio::EncoderSettings{
      config.sample_rate, 1, config.bitrate, config.fec, config.dtx});
  platform::audio::VoiceProcessing processing;
  std::unique_ptr<platform::audio::Input> input;
  std::unique_ptr<platform::audio::Resampler> resampler;
  MicrophoneSource open_source;
  std::vector<float> read;
  std::vector<float> resampled;
  std::vector<float> played(platform::audio::kStep);
  std::vector<float> frame;
  std::uint64_t last_timestamp = 0;
  bool any_frame = false;

  auto status = [&](MicrophoneState state, std::optional<std::string> error = std::nullopt) {
    MicrophoneStatus update;
    update.state = state;
    update.error = std::move(error);
    if (input && state == MicrophoneState::Live)
      update.device = input->device();
    update.source = open_source;
    shared.publish(std::move(update));
  };
  // Waits out a failed attempt, unless the handle changes its mind first.
  auto pause_after_failure = [&](const MicrophoneSource& tried) {
    std::unique_lock lock(shared.mutex);
    shared.wake.wait_for(lock, kRetry, [&] {
      return shared.closed || !shared.running || !(shared.source == tried);
    });
  };

  status(MicrophoneState::Stopped);
  for (;;) {
    MicrophoneSource wanted;
    {
      std::unique_lock lock(shared.mutex);
      if (!shared.closed && !shared.running) {
        if (input) {
          // The device is closed without the lock, so that the handle's calls don't wait for it. A
          // start or a closing in that gap isn't lost, because the wait below tests the flags
          // again before it sleeps.
          lock.unlock();
          input.reset();
          status(MicrophoneState::Stopped);
          lock.lock();
        }
        shared.wake.wait(lock, [&] { return shared.closed || shared.running; });
      }
      if (shared.closed)
        break;
      wanted = shared.source;
    }
    if (!input || !(open_source == wanted)) {
      input.reset();
      open_source = wanted;
      status(MicrophoneState::Starting);
      try {
        if (wanted.kind == MicrophoneSource::Kind::system)
          throw Error("the system's sound cannot be captured");
        input = shared.devices->open_input(wanted.device);
        resampler = std::make_unique<platform::audio::Resampler>(input->rate(), input->channels(),
                                                                 config.sample_rate, 1);
      } catch (const std::exception& e) {
        // Also needed when the input opened but the resampler failed: an input left here would
        // make the next pass skip the opening.
        input.reset();
        status(MicrophoneState::Failed, error_text(e));
        pause_after_failure(wanted);
        continue;
      }
      // Leftover samples of the former device must not run into those of the new one.
      resampled.clear();
      frame.clear();
      status(MicrophoneState::Live);
    }

    // A hundredth of a second: at 48000 Hz with two channels, 480 frames and room for 960 floats.
    // The flags aren't tested during the read, so stop() takes effect once it returns.
    const std::size_t step = input->rate() / 100;
    read.resize(step * input->channels());
    try {
      input->read(read.data(), step);
    } catch (const std::exception& e) {
      input.reset();
      status(MicrophoneState::Failed, error_text(e));
      pause_after_failure(wanted);
      continue;
    }
    resampler->process(read.data(), step, resampled);
    std::size_t used = 0;
    while (resampled.size() - used >= platform::audio::kStep) {
      // Points into `resampled`, which must not be resized inside this loop; the clean-up works in
      // place.
      float* cleaned = resampled.data() + used;
      const bool echo = static_cast<bool>(config.capture.echo_reference);
      if (echo)
        config.capture.echo_reference->pull(played.data(), platform::audio::kStep);
      processing.process(cleaned, echo ? played.data() : nullptr);
      frame.insert(frame.end(), cleaned, cleaned + platform::audio::kStep);
      used += platform::audio::kStep;
      // `frame` grows by whole steps and is cleared completely after coding, so `frame_samples`
      // must be a multiple of kStep, or the surplus would be lost. With the defaults it is 48000 /
      // 1000 * 20 = 960.
      if (frame.size() < frame_samples)
        continue;
      transport::Bytes coded;
      try {
        coded = encoder.encode(frame.data(), frame_samples);
      } catch (const std::exception& e) {
        // `used` is already past these samples, so the frame is dropped and the loop goes on with
        // the input still open.
        frame.clear();
        status(MicrophoneState::Failed, error_text(e));
        continue;
      }
      frame.clear();
      // The frame began one frame length before the last sample arrived.
      const auto age = std::chrono::milliseconds(config.frame_ms);
      // With the origin at 10.000 s, the time now 10.050 s and frames of 20 ms, this gives 30000
      // us. A frame that began before the origin gets 0.
      const auto since = async::monotonic_clock().now() - age - config.origin;
      const auto us = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
      std::uint64_t timestamp = us > 0 ? static_cast<std::uint64_t>(us) : 0;
      // Keeps timestamps strictly rising, even when one read completes several frames: after
      // 30000, another 30000 becomes 30001.
      if (any_frame && timestamp <= last_timestamp)
        timestamp = last_timestamp + 1;
      last_timestamp = timestamp;
      any_frame = true;
      {
        std::lock_guard lock(shared.mutex);
        shared.frames.push_back({timestamp, std::move(coded)});
      }
      shared.posted.modify([](std::uint64_t& n) { ++n; });
    }
    resampled.erase(resampled.begin(), resampled.begin() + static_cast<std::ptrdiff_t>(used));
  }
  input.reset();
  status(MicrophoneState::Ended);
  shared.statuses.modify([](StatusBox& box) { box.ended = true; });
  co_return;
}

namespace {

// On the stream thread: writes the coded frames into the track as they come, until the handle
// is let go.
async::Task<void> pump_frames(std::shared_ptr<CaptureShared> shared,
                              std::shared_ptr<media::LegacyTrackWriter> writer) {
  std::uint64_t written = 0;
  for (;;) {
    // Taken before the queue is emptied: a frame added after the swap raises the version, so the
    // wait below ends at once.
    auto seen = shared->posted.snapshot();
    std::deque<CodedFrame> frames;
    bool closed = false;
    {
      std::lock_guard lock(shared->mutex);
      // The swap keeps the lock short, and the writes don't hold up the capture thread. `closed`
      // is read under the same lock, so frames queued before the closing are still written.
      frames.swap(shared->frames);
      closed = shared->closed;
    }
    try {
      for (auto& frame : frames) {
        // Frames 0, 5, 10 and so on start a group, every 100 ms with frames of 20 ms. The count
        // runs on across stops and device changes.
        writer->write(frame.timestamp_us, frame.payload, written % kFramesPerGroup == 0);
        ++written;
      }
    } catch (const std::exception&) {
      co_return;  // the broadcast was closed: the stream is ending
    }
    if (closed)
      co_return;
    co_await shared->posted.changed(seen.version);
  }
}

}  // namespace

VoiceTrack create_voice_track(relay::BroadcastProducer& broadcast, media::CatalogProducer& catalog,
                              VoiceTrackConfig config,
                              std::shared_ptr<platform::audio::Devices> devices,
                              async::Executor executor) {
  auto shared = std::make_shared<CaptureShared>();
  shared->devices = std::move(devices);
  shared->source = config.capture.source;
  shared->config = config;

  auto track = broadcast.create_track(config.track, media::kAudioPriority);
  auto writer = std::make_shared<media::LegacyTrackWriter>(std::move(track));

  media::AudioConfig rendition;
  rendition.codec = std::string(platform::audio::kOpusCodec);
  rendition.sample_rate = config.sample_rate;
  rendition.channels = 1;
  rendition.bitrate = config.bitrate;
  {
    // The description carries the encoder's real pre-skip.
    platform::audio::VoiceEncoder probe(
        platform::audio::EncoderSettings{config.sample_rate, 1, config.bitrate});
    rendition.description =
        media::to_hex(platform::audio::opus_head(config.sample_rate, 1, probe.lookahead()));
  }
  catalog.add_audio(config.track, std::move(rendition));

  // Started last, so a throw above leaves no task behind. The pump shares ownership of the state
  // and the writer, and so doesn't depend on the handle's lifetime.
  async::spawn(executor, pump_frames(shared, writer));
  return VoiceTrack{CaptureHandle(shared), CaptureDriver(shared)};
}

}  // namespace vellora::voice
