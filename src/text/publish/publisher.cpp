/*
 * Publishes a screen's text on its track while somebody is subscribed, until the sample channel
 * closes. run() waits for a subscriber, then hands each newest sample to pass(), which takes one
 * of two ways: with redaction on and a store present it republishes the store's words, otherwise
 * it finds the tiles that differ from the baseline, has the pool read them and publishes the
 * baseline's lines. Both ways share the group counter, the last published lines and the stale
 * flag, so switching between them keeps the numbering unbroken.
 */
#include "text/publish/publisher.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "base/async/select.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "reading/pool/text_jobs.hpp"
#include "reading/rebuild/rows.hpp"
#include "reading/regions/regions.hpp"
#include "redact/mask.hpp"
#include "text/publish/frames.hpp"
#include "text/publish/tracking.hpp"

namespace vellora::text {

namespace {

using namespace std::chrono_literals;
constexpr std::string_view kTarget = log_targets::kTextPublish;
// Bounds a round without samples, so that `wanted` follows a flipped text switch within about a
// second even when no sample arrives.
constexpr auto kIdleWait = 1s;

using Seen = async::Versioned<std::optional<LatestSample>>;

class Publisher {
 public:
  explicit Publisher(PublisherInputs inputs)
      : in_(std::move(inputs)), clock_(*in_.clock), seen_(in_.samples->version()) {}

  async::Task<void> run() {
    // Without a pool nothing is published, but the task still lasts until the channel closes.
    if (!in_.pool) {
      in_.wanted->store(false);
      co_await until_closed();
      co_return;
    }
    for (;;) {
      in_.wanted->store(false);
      {
        auto [subscribed, closed] =
            co_await async::select(in_.track.wait_subscribed(true), until_closed());
        (void)subscribed;
        if (closed)
          co_return;
      }
      for (;;) {
        in_.wanted->store(text_on());
        const async::TimePoint until = clock_.now() + kIdleWait;
        auto [left, sample, idle] =
            co_await async::select(in_.track.wait_subscribed(false), in_.samples->changed(seen_),
                                   clock_.sleep_until(until));
        (void)idle;
        // Checked before the sample: one that arrived together with the leaving is not marked as
        // seen and stays for the next subscriber.
        if (left)
          break;
        if (sample) {
          seen_ = sample->version;
          if (sample_channel_closed(sample->value))
            co_return;
          co_await pass(sample->value);
        }
      }
    }
  }

 private:
  // An unset text switch counts as on, an unset redaction switch as off.
  bool text_on() const { return !in_.text_on || in_.text_on(); }
  bool redact_on() const { return in_.redact && in_.redact(); }

  // Completes once the channel has closed, looking past new samples without taking them.
  async::Task<void> until_closed() {
    // Starts from the present value, so a channel closed earlier ends the wait at once; `seen_` is
    // not touched.
    Seen now = in_.samples->snapshot();
    while (!sample_channel_closed(now.value))
      now = co_await in_.samples->changed(now.version);
  }

  async::Task<void> pass(const std::optional<LatestSample>& latest) {
    if (!latest || !latest->sample.pixels || !text_on())
      co_return;
    // Redaction without a store goes on to the reading pass, where publish() masks the lines.
    if (redact_on() && in_.store) {
      redaction_pass();
      co_return;
    }
    co_await reading_pass(latest->sample);
  }

  // Republishes the words that the capture loop's redaction read and masked, once per batch.
  void redaction_pass() {
    std::vector<reading::TextLine> words;
    uint64_t time_us = 0;
    uint32_t width = 0, height = 0;
    {
      // Held only while copying; merging and writing happen after the lock is released.
      std::lock_guard lock(in_.store->mutex);
      // `last_store_sequence_` starts at 0, so a store still at sequence 0 has nothing to publish.
      if (in_.store->sequence == last_store_sequence_ ||
          (in_.store->width == 0 && in_.store->height == 0))
        return;
      last_store_sequence_ = in_.store->sequence;
      words.reserve(in_.store->words.size());
      // Each word becomes a line of its own, which merge_rows then joins into rows.
      for (const auto& word : in_.store->words)
        words.push_back(reading::TextLine{word});
      time_us = in_.store->time_us;
      width = in_.store->width;
      height = in_.store->height;
    }
    std::vector<reading::TextLine> lines = reading::merge_rows(words);
    write_text_frame(in_.track, next_group_,
                     TextContent{double(time_us) / 1000.0, width, height, lines});
    published_ = std::move(lines);
    stale_sent_ = false;
  }

  async::Task<void> reading_pass(const TextSample& sample) {
    std::vector<uint32_t> changed;
    bool scrolled = false;
    // The first sample, or one of another size, starts a new baseline with every tile counted as
    // changed.
    if (!baseline_ || baseline_->grid.width != sample.width ||
        baseline_->grid.height != sample.height) {
      baseline_ = new_baseline(sample, clock_.now());
      for (uint32_t tile = 0; tile < baseline_->grid.tile_count(); ++tile)
        changed.push_back(tile);
      if (changed.empty())
        co_return;
    } else {
      changed = tiles_changed_from_base(*baseline_, sample);
      if (changed.empty())
        co_return;
      // After a scroll the tiles are compared again with the adjusted baseline; `scrolled` makes
      // the pass publish even when no tile is left to read.
      if (auto scroll = detect_scroll(*baseline_, sample, changed)) {
        apply_scroll(*baseline_, *scroll);
        changed = tiles_changed_from_base(*baseline_, sample);
        scrolled = true;
      }
    }
    const double t = double(sample.time_us) / 1000.0;
    const SampleGrid grid = sample_grid(sample);

    // Sent before the slow reading, and once until the next text, so viewers know that what they
    // have is outdated.
    if (!scrolled && !stale_sent_ && published_ && !published_->empty() &&
        is_stale(baseline_->reference_grid, grid)) {
      write_text_frame(in_.track, next_group_, StaleMark{t});
      stale_sent_ = true;
    }
    track_churn(*baseline_, sample, changed);
    const BusySplit split = split_busy(*baseline_, changed, clock_.now());
    drop_deferred_words(*baseline_, split.deferred);

    if (!split.read.empty()) {
      const std::vector<Rect> regions =
          reading::text_regions(baseline_->grid, split.read,
                                reading::LumaView{sample.data(), sample.width, sample.height});
      // All jobs are submitted before the first is awaited, so the workers need not take the
      // regions one after another.
      auto handles = reading::submit_text_jobs(in_.pool, sample, regions);
      std::vector<reading::TextLine> read;
      for (auto& handle : handles) {
        std::optional<reading::TextOutcome> received = co_await handle.receive();
        reading::TextOutcome outcome =
            received ? std::move(*received) : Error("the reading workers stopped");
        // One failed region ends the pass before accept_reading and publish(), so no partly read
        // text goes out.
        if (!outcome) {
          log::warn(kTarget, "text recognition failed", {{"error", outcome.error().text()}});
          co_return;
        }
        auto& lines = *outcome;
        read.insert(read.end(), std::make_move_iterator(lines.begin()),
                    std::make_move_iterator(lines.end()));
      }
      accept_reading(*baseline_, sample, regions, read);
    } else if (!scrolled && split.deferred.empty()) {
      co_return;
    }
    publish(t, sample.width, sample.height, grid);
  }

  void publish(double t, uint32_t width, uint32_t height, const SampleGrid& grid) {
    baseline_->reference_grid.assign(grid.begin(), grid.end());
    std::vector<reading::TextLine> lines = baseline_->lines;
    // Only the copy is masked; the baseline keeps the words as read.
    if (redact_on())
      redact::mask_secrets(lines);
    // Equal text is skipped, except after a stale mark, which only a new text frame lifts.
    if (!stale_sent_ && published_ && *published_ == lines)
      return;
    write_text_frame(in_.track, next_group_, TextContent{t, width, height, lines});
    published_ = std::move(lines);
    stale_sent_ = false;
  }

  // Must stay the first member: `clock_` and `seen_` are initialised from it.
  PublisherInputs in_;
  async::Clock& clock_;
  uint64_t seen_ = 0;
  uint64_t next_group_ = 0;
  std::optional<TextBaseline> baseline_;
  std::optional<std::vector<reading::TextLine>> published_;
  uint64_t last_store_sequence_ = 0;
  bool stale_sent_ = false;
};

}  // namespace

async::Task<void> publish_text_track(PublisherInputs inputs) {
  Publisher publisher(std::move(inputs));
  co_await publisher.run();
}

}  // namespace vellora::text
