/*
 * Follows the announcements of viewers' voices and plays them, one task per path. The listener
 * keeps a map from path to running task: a new announcement of a path ends the old task first, and
 * one without a broadcast does nothing more. A task waits for a catalog with audio, builds the
 * decoder, then takes frames through decoding, the policy check, the loudness mark and the sink.
 * Each task shares a flag with the listener, which tells it that it was cut short and should leave
 * the log alone.
 */
#include "voice/listen/listen.hpp"

#include <boost/asio/this_coro.hpp>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "base/async/notify.hpp"
#include "base/async/task_group.hpp"
#include "base/async/time.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "media/reader.hpp"
#include "platform/audio/codec.hpp"
#include "voice/listen/decoder.hpp"

namespace vellora::voice {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kTarget = log_targets::kVoiceListen;
constexpr std::string_view kPrefix = "voices/";
constexpr std::string_view kSuffix = ".hang";
// About a second of packets: a voice that sends nothing decodable for that long is broken.
constexpr std::size_t kMostBadPacketsInARow = 50;

// Raised while a voice task lives, however it ends.
class Talking {
 public:
  explicit Talking(TalkingCounter counter) : counter_(std::move(counter)) { ++*counter_; }
  // A copy would lower the count a second time without having raised it.
  Talking(const Talking&) = delete;
  Talking& operator=(const Talking&) = delete;
  ~Talking() { --*counter_; }

 private:
  TalkingCounter counter_;
};

// Turns the outcome of one voice into a log line, so that a standard exception from it does not
// reach the task group. The arguments come by value because the task runs on after the
// announcement that started it is gone.
async::Task<void> play_voice_task(relay::BroadcastConsumer broadcast, std::string path,
                                  std::shared_ptr<platform::audio::Speaker> speaker,
                                  TalkingCounter talking, std::shared_ptr<VoicePolicy> policy,
                                  std::shared_ptr<std::atomic<bool>> aborted) {
  Talking counted(std::move(talking));
  const std::string id = voice_id(path);
  std::optional<std::string> failure;
  try {
    co_await play_voice(std::move(broadcast), std::move(speaker), id, std::move(policy));
  } catch (const std::exception& e) {
    // The flag covers whatever error an abort happens to surface as; the second test covers a
    // cancellation that did not come through the flag.
    if (aborted->load() || async::is_cancellation(std::current_exception()))
      co_return;
    failure = error_text(e);
  }
  // Reached without an exception too: a voice may end by itself just as it is being aborted.
  if (aborted->load())
    co_return;
  if (failure)
    log::warn(kTarget, "voice stopped", {{"voice", path}, {"error", *failure}});
  else
    log::info(kTarget, "voice ended", {{"voice", path}});
}

struct VoiceTask {
  async::TaskGroup::Child task;
  std::shared_ptr<std::atomic<bool>> aborted;
  // The flag is raised before the cancel, so the task finds it set when the cancellation reaches
  // it.
  void abort() const {
    aborted->store(true);
    task.cancel();
  }
};

}  // namespace

bool is_voice_path(std::string_view path) {
  if (!path.starts_with(kPrefix))
    return false;
  const std::string_view rest = path.substr(kPrefix.size());
  return !rest.empty() && rest.find('/') == std::string_view::npos;
}

// For "voices/ann.hang" this gives "ann", the form in which the policy's lists must name a voice.
std::string voice_id(std::string_view path) {
  if (path.starts_with(kPrefix))
    path.remove_prefix(kPrefix.size());
  if (path.ends_with(kSuffix))
    path.remove_suffix(kSuffix.size());
  return std::string(path);
}

bool is_loud(const float* samples, std::size_t bytes) {
  const std::size_t n = bytes / sizeof(float);
  if (n == 0)
    return false;
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i)
    sum += static_cast<double>(samples[i]) * static_cast<double>(samples[i]);
  // Samples of 0.03 and -0.03 give 0.03, which is loud; a steady 0.01 is not. Squaring keeps
  // opposite signs from cancelling out.
  return std::sqrt(sum / static_cast<double>(n)) > kLoudRms;
}

async::Task<void> play_voice(relay::BroadcastConsumer broadcast,
                             std::shared_ptr<platform::audio::Speaker> speaker, std::string id,
                             std::shared_ptr<VoicePolicy> policy) {
  media::CatalogReader catalogs(broadcast.subscribe("catalog.json"));
  std::string track;
  media::AudioConfig config;
  // Catalogs without audio are passed over until one has some; if they end before that, the voice
  // ends without an error.
  for (;;) {
    auto catalog = co_await catalogs.next();
    if (!catalog)
      co_return;
    if (catalog->audio.empty())
      continue;
    auto first = catalog->audio.begin();
    // Takes the rendition with the smallest name, so the choice does not hang on the container's
    // order.
    for (auto it = catalog->audio.begin(); it != catalog->audio.end(); ++it) {
      if (it->first < first->first)
        first = it;
    }
    // Copied out, since the catalog is gone once this iteration ends.
    track = first->first;
    config = first->second;
    break;
  }

  auto decoder = make_decoder(config);
  const std::uint32_t rate = decoder->rate();
  const std::uint32_t channels = decoder->channels();
  // Tests what the decoder reports, not what the catalog claims, and also keeps zero out of the
  // division by `channels` below.
  if (channels < 1 || channels > 2)
    throw Error("channel remix only supports mono and stereo (got " + std::to_string(channels) +
                ")");
  if (config.container != "legacy")
    throw Error("unsupported audio container " + config.container);
  media::OrderedFrameReader frames(broadcast.subscribe(track), kVoiceLatency);
  auto sink = speaker->add_sink(rate, channels);
  log::info(kTarget, "playing a voice",
            {{"rate", std::to_string(rate)}, {"channels", std::to_string(channels)}});

  // Only an unbroken run counts: after 49 bad packets a good one starts again from 0, while the
  // 50th in a row ends the voice.
  std::size_t bad_in_a_row = 0;
  for (;;) {
    auto frame = co_await frames.next();
    if (!frame)
      co_return;
    std::vector<float> chunk;
    try {
      chunk = decoder->decode(frame->payload);
      bad_in_a_row = 0;
    } catch (const std::exception& e) {
      // One damaged packet is a moment of silence; a voice that sends nothing else is given up.
      if (++bad_in_a_row >= kMostBadPacketsInARow) {
        throw Error(std::vector<std::string>{
            std::to_string(bad_in_a_row) + " voice packets in a row could not be decoded",
            error_text(e)});
      }
      continue;
    }
    // Asked for every decoded frame, so a policy change takes hold at the next one. Coming after
    // the decoding, it lets the decoder follow a blocked voice without a gap; coming before the
    // mark, it keeps that voice from counting as loud.
    if (policy->is_blocked(id))
      continue;
    if (is_loud(chunk.data(), chunk.size() * sizeof(float)))
      policy->mark_loud(id);
    // The sink counts frames, one sample per channel: 1920 stereo samples are 960 frames.
    sink->write(chunk.data(), chunk.size() / channels);
  }
}

async::Task<void> listen_to_viewers(std::shared_ptr<platform::audio::Speaker> speaker,
                                    relay::Origin consume, TalkingCounter talking,
                                    std::shared_ptr<VoicePolicy> policy) {
  if (!speaker) {
    // Never follows anything: the run told the interface that viewers won't be heard.
    async::Notify never;
    for (;;)
      co_await never.wait();
  }
  relay::OriginConsumer announcements = consume.announced();
  std::map<std::string, VoiceTask> voices;
  // Aborts every voice task when the listener ends or is dropped; the flags come first so that a
  // voice cut short is not reported as stopped.
  struct AbortAll {
    std::map<std::string, VoiceTask>& voices;
    ~AbortAll() {
      for (auto& [path, task] : voices)
        task.aborted->store(true);
    }
  };
  async::TaskGroup tasks(co_await asio::this_coro::executor);
  // Must be declared after `tasks` and `voices`: locals are destroyed in reverse, so the flags go
  // up before the group is torn down, while the map still exists.
  AbortAll abort_all{voices};

  for (;;) {
    auto item = co_await announcements.next();
    if (!item)
      co_return;
    const std::string path = item->path;
    if (!is_voice_path(path) || path == kHostVoice)
      continue;
    // The old entry has to go before the `emplace` below, which would not replace it. A voice that
    // ended by itself also keeps its entry until its path is announced again.
    if (auto found = voices.find(path); found != voices.end()) {
      found->second.abort();
      voices.erase(found);
    }
    if (!item->broadcast)
      continue;
    // A fresh flag each time, because an earlier task of the same path may still be winding down
    // with its own flag raised.
    auto aborted = std::make_shared<std::atomic<bool>>(false);
    // A voice task logs its own end.
    auto task = tasks.spawn(
        play_voice_task(std::move(*item->broadcast), path, speaker, talking, policy, aborted));
    voices.emplace(path, VoiceTask{std::move(task), std::move(aborted)});
  }
}

}  // namespace vellora::voice
