/*
 * One coroutine alternates between two states, told apart by whether `capture_` holds a receiver:
 * released, waiting for a viewer or the stop switch, and capturing, waiting on stop,
 * subscriptions, budget, release timer and the next capture message. A frame gets a rising
 * timestamp, passes redaction, is offered to the samplers and the mirror, then is scaled and
 * encoded for the subscribed renditions one after another. The watched-screen counter and the
 * frame rate cell are shared, so starting, going unwatched, coming back and dropping must change
 * them in matching pairs.
 */
#include "stream/screen_pipeline.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <variant>

#include "base/async/select.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "capture/frame_returns.hpp"
#include "platform/yuv/yuv.hpp"
#include "stream/rendition_encoders.hpp"
#include "stream/screen_frame_rate.hpp"

namespace vellora::stream {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kTarget = log_targets::kStream;
// A screen nobody watches is captured this often, and released after this long.
constexpr uint32_t kUnwatchedRate = 10;
constexpr auto kUnwatchedRelease = 15s;
constexpr auto kMirrorInterval = 500ms;
constexpr uint32_t kMirrorWidth = 480;
// Exclusive upper bound of a video timestamp in microseconds; `timestamp_for` throws on reaching
// it.
constexpr uint64_t kTimeLimit = uint64_t{1} << 62;

// Completes once a rendition's subscription differs from `snapshot`, or its track is closed.
async::Task<void> subscription_change(std::vector<Rendition>& renditions,
                                      std::vector<bool> snapshot) {
  // The tracks are checked before the first wait and again after each wake-up, because a change
  // need not flip a flag: going from 1 subscriber to 2 just goes round again.
  for (;;) {
    std::vector<async::Notify*> points;
    for (std::size_t i = 0; i < renditions.size(); ++i) {
      const auto& track = renditions[i].track.track().state();
      if (track->closed || (track->subscribers > 0) != snapshot[i]) {
        co_return;
      }
      points.push_back(&track->changed);
    }
    co_await async::Notify::wait_any(std::move(points));
  }
}

std::string number(uint64_t value) {
  return std::to_string(value);
}

// The monotonic clock's milliseconds, which every process on the machine shares: a picture's
// steps line up with a viewer's clock.
std::string monotonic_ms(async::TimePoint at) {
  return fmt::format("{:.1f}",
                     std::chrono::duration<double, std::milli>(at.time_since_epoch()).count());
}

class ScreenLoop {
 public:
  // `in_` is declared before the members built from it, so it is already filled when `clock_`,
  // `rate_` and `redaction_` are initialised; keep that order.
  explicit ScreenLoop(PipelineInputs inputs)
      : in_(std::move(inputs)),
        clock_(*in_.clock),
        rate_(clock_.now()),
        redaction_(redact::new_redaction_state(in_.shared.reading_pool, in_.text_store)) {
    redaction_.clock = in_.clock;
    if (in_.desktop)
      redact::link_desktop(redaction_, std::move(*in_.desktop));
  }

  async::Task<void> run() {
    // The renditions come before any capture, because the released state waits for subscribers on
    // their tracks.
    renditions_ = co_await build_renditions(in_.width, in_.height, in_.colour, *in_.broadcast,
                                            *in_.catalog, in_.open_encoder);
    stop_seen_ = in_.stop->version();
    budget_seen_ = in_.shared.screen_budget->version();
    rate_.restart(clock_.now());
    for (;;) {
      if (in_.stop->get()) {
        co_await finish();
        co_return;
      }
      // True means go round again, also for a stop, which only the loop's head acts on. False ends
      // the loop without `finish()`, as when a track was closed.
      const bool go_on = capture_ ? co_await serve_capturing() : co_await serve_released();
      if (!go_on) {
        co_return;
      }
    }
  }

 private:
  // Released: waits for the stop signal or the first subscriber. False when the loop is done.
  async::Task<bool> serve_released() {
    // (Arguments of awaited calls are named: g++ 12 mishandles some temporaries there.)
    std::vector<bool> none(renditions_.size(), false);
    // The all-false snapshot completes at once if somebody is still subscribed, so after a resize
    // or an ended capture the loop goes straight on to `start_capture`.
    auto woke = co_await async::select(in_.stop->changed(stop_seen_),
                                       subscription_change(renditions_, std::move(none)));
    const auto& stop = std::get<0>(woke);
    if (stop) {
      stop_seen_ = stop->version;
    }
    // The switch is read directly as well, in case it turned on while another branch completed the
    // wait.
    if ((stop && stop->value) || in_.stop->get()) {
      co_return true;  // the loop's head finishes
    }
    if (any_closed()) {
      co_return false;
    }
    // The renditions' flags stay as they were; the next `serve_capturing` finds the difference
    // from the tracks and applies it before it handles a frame.
    co_await start_capture();
    co_return true;
  }

  // One round while capturing. Results are handled one by one in the order stop, subscriptions,
  // budget, timer, message, so a frame of the same round is encoded with current flags and
  // bitrates.
  async::Task<bool> serve_capturing() {
    std::vector<bool> snapshot;
    for (const auto& r : renditions_) {
      snapshot.push_back(r.subscribed);
    }
    // The deadline is absolute: frames that keep arriving make a new timer each round, but do not
    // push the release back.
    auto release_timer = unwatched_since_
                             ? clock_.sleep_until(*unwatched_since_ + kUnwatchedRelease)
                             : async::never();
    auto [stop, subscriptions, budget, timer, message] = co_await async::select(
        in_.stop->changed(stop_seen_), subscription_change(renditions_, std::move(snapshot)),
        in_.shared.screen_budget->changed(budget_seen_), std::move(release_timer),
        capture_->next());
    if (stop) {
      stop_seen_ = stop->version;
    }
    if (budget) {
      budget_seen_ = budget->version;
    }
    if ((stop && stop->value) || in_.stop->get()) {
      co_return true;
    }
    if (subscriptions) {
      if (!apply_subscriptions()) {
        co_return false;
      }
      watched_check();
    }
    // An unknown budget leaves the encoders at the bitrates they have.
    if (budget && budget->value) {
      const uint64_t watched = in_.shared.watched_screens->load();
      co_await follow_budget(renditions_, *budget->value, watched);
      watched_check();
    }
    // Checked again because a subscription handled earlier in this round may have cleared
    // `unwatched_since_`, and then the display must stay open.
    if (timer && unwatched_since_ && clock_.now() >= *unwatched_since_ + kUnwatchedRelease) {
      release();
      co_return true;
    }
    if (message && capture_) {
      // An empty message means the capture has ended. Releasing lets the next round start a new
      // one if somebody still watches.
      if (!*message) {
        release();
        co_return true;
      }
      auto& arrived = **message;
      if (auto* frame = std::get_if<capture::CapturedFrame>(&arrived)) {
        capture::CapturedFrame picture = std::move(*frame);
        const bool went_out = co_await on_frame(std::move(picture));
        // If the viewer left while `start_capture` was awaited, no flag ever differs from its
        // track and `subscription_change` stays silent; this check then starts the release
        // countdown.
        if (went_out) {
          watched_check();
        }
      } else if (std::holds_alternative<capture::Resized>(arrived)) {
        // The capture is reopened on the next round if the screen is watched. The renditions keep
        // their sizes, and `on_frame` scales the new pictures to them.
        release();
      } else {
        // Leaves `run()` and `capture_loop` as an exception, so `finish()` is not reached.
        throw std::get<capture::Failed>(arrived).error;
      }
    }
    co_return true;
  }

  bool any_closed() {
    return std::any_of(renditions_.begin(), renditions_.end(),
                       [](Rendition& r) { return r.track.track().closed(); });
  }

  // Brings the renditions' flags up to date; false when a track was closed.
  bool apply_subscriptions() {
    for (auto& r : renditions_) {
      const auto& track = r.track.track().state();
      if (track->closed) {
        return false;
      }
      const bool now = track->subscribers > 0;
      // Only the loss of the last subscriber acts here. A new one just sets the flag, and the
      // encoder is opened by `encode_rendition` with the next picture.
      if (!now && r.subscribed) {
        close_rendition(r);
      }
      r.subscribed = now;
    }
    return true;
  }

  // Moves between watched and unwatched. `unwatched_since_` doubles as the state, so the counter
  // changes once per transition however often this is called. With a target of 30, going unwatched
  // saves 30 and sets 10; coming back restores 30.
  void watched_check() {
    const bool any = std::any_of(renditions_.begin(), renditions_.end(),
                                 [](const Rendition& r) { return r.subscribed; });
    auto& cell = *in_.cell;
    if (any && unwatched_since_) {
      cell.target = std::max<uint32_t>(saved_rate_, 1);
      unwatched_since_.reset();
      in_.shared.watched_screens->fetch_add(1);
      rate_.restart(clock_.now());
      log::info(kTarget, "watched again; the display was still open",
                {{"screen", in_.screen_name}});
    } else if (!any && !unwatched_since_) {
      unwatched_since_ = clock_.now();
      // Must be read before the next line overwrites the target.
      saved_rate_ = std::max<uint32_t>(cell.target, 1);
      cell.target = kUnwatchedRate;
      cell.achieved = 0;
      cell.sent = 0;
      in_.shared.watched_screens->fetch_sub(1);
    }
  }

  // The counter is raised only after the awaited start succeeded, so a start that throws leaves it
  // alone. `fetch_add` returns the old value: with 2 screens already watched, 3 is logged.
  async::Task<void> start_capture() {
    std::optional<std::string> display = in_.capture_display;
    std::shared_ptr<const capture::FrameRateCell> cell = in_.cell;
    wgc::CaptureStarted started = co_await in_.start_capture(std::move(display), std::move(cell));
    capture_.emplace(std::move(started.frames));
    returns_ = std::move(started.returns);
    last_picture_.reset();
    const uint64_t capturing = in_.shared.watched_screens->fetch_add(1) + 1;
    unwatched_since_.reset();
    rate_.restart(clock_.now());
    log::info(kTarget, "capturing",
              {{"screen", in_.screen_name},
               {"width", number(in_.width)},
               {"height", number(in_.height)},
               {"capturing", number(capturing)}});
  }

  // Lets the capture thread go: it ends at its next hand-over.
  void drop_capture() {
    capture_.reset();
    // An unwatched screen has already left the counter in `watched_check`; subtracting again could
    // wrap it below zero. It gets its saved rate back instead, so the next capture does not begin
    // at the unwatched one.
    if (unwatched_since_) {
      in_.cell->target = std::max<uint32_t>(saved_rate_, 1);
    } else {
      in_.cell->achieved = 0;
      in_.cell->sent = 0;
      in_.shared.watched_screens->fetch_sub(1);
    }
    unwatched_since_.reset();
  }

  // With `capture_` empty, `run()` turns to `serve_released`. The renditions stay, so viewers keep
  // their tracks across the gap.
  void release() {
    drop_capture();
    log::info(kTarget, "capture stopped; released source", {{"screen", in_.screen_name}});
    last_picture_.reset();
  }

  async::Task<void> finish() {
    if (capture_) {
      drop_capture();
    }
    co_await finish_renditions(renditions_, *in_.catalog);
  }

  // Microseconds from the epoch to the capture, strictly rising. A frame captured 20 ms before a
  // `now` of 5 s gets 4,980,000; if that was also the last value, it gets 4,980,001. A capture
  // before the epoch counts as 0, which the same rule lifts to at least 1.
  uint64_t timestamp_for(const capture::CapturedFrame& frame, async::TimePoint now) {
    auto since = std::chrono::duration_cast<std::chrono::microseconds>(now - in_.shared.epoch);
    // A capture time missing or not before `now` is ignored, and the arrival time stands in for
    // it.
    if (frame.captured_at && *frame.captured_at < now) {
      since -= std::chrono::duration_cast<std::chrono::microseconds>(now - *frame.captured_at);
    }
    uint64_t ts = since.count() > 0 ? static_cast<uint64_t>(since.count()) : 0;
    if (ts <= last_timestamp_) {
      ts = last_timestamp_ + 1;
    }
    if (ts >= kTimeLimit) {
      throw Error("time overflow");
    }
    last_timestamp_ = ts;
    return ts;
  }

  // The per-frame road. False when the picture was dropped unseen.
  async::Task<bool> on_frame(capture::CapturedFrame frame) {
    // Frames that still come in while nobody watches stop here, before they cost a timestamp or a
    // redaction pass.
    if (unwatched_since_) {
      co_return false;
    }
    const async::TimePoint arrival = clock_.now();
    const uint64_t ts = timestamp_for(frame, arrival);
    const std::optional<async::TimePoint> frame_captured = frame.captured_at;
    const bool paused = in_.shared.paused && in_.shared.paused();
    // While paused, the last picture goes out again under a new timestamp and the arriving frame
    // is ignored. Right after a capture starts there is none, so the first frame passes redaction
    // and becomes that picture.
    if (!(paused && last_picture_)) {
      // The pause picture is made from a frame that went out, boxes and all; only a new frame
      // passes redaction.
      const bool redact = in_.shared.redact && in_.shared.redact();
      // Redaction never paints over the frame it is given: a picture with boxes is a buffer of
      // its own, which does not go back to the capture.
      const uint8_t* arrived = frame.pixels.data();
      last_picture_ = capture::share_returning(
          redact::redact_frame(redaction_, redact, std::move(frame), ts), arrived, returns_);
      redact::picture_went_out(redaction_, last_picture_);
    }
    const auto picture = last_picture_;
    if (in_.sampler) {
      text::offer_sample(*in_.sampler, picture->pixels, picture->width, picture->height, ts,
                         1'000'000);
    }
    if (in_.shared.offer_sample) {
      in_.shared.offer_sample(*picture, ts);
    }
    hand_to_mirror(*picture);
    if (renditions_.empty()) {
      throw Error("no renditions");
    }
    // Comparing this sum before and after the encoding loop tells the rate control whether the
    // picture made any encoder give out a frame.
    auto frames_out = [this] {
      uint64_t n = 0;
      for (const Rendition& r : renditions_)
        n += r.frames_out;
      return n;
    };
    const uint64_t out_before = frames_out();
    std::optional<async::TimePoint> full_from;
    std::optional<async::TimePoint> full_done;
    // Shares ownership with `picture` while pointing at its pixels, so the full size is handed on
    // without a copy.
    const SharedPicture whole{
        std::shared_ptr<const std::vector<uint8_t>>(picture, &picture->pixels), picture->width,
        picture->height};
    // Starting at 1 and taking the remainder puts rendition 0 last: three renditions run in the
    // order 1, 2, 0, and a single one is just 0.
    for (std::size_t n = 1; n <= renditions_.size(); ++n) {
      Rendition& r = renditions_[n % renditions_.size()];
      if (!r.subscribed) {
        // An unwatched rendition does not keep its scaler; a new one is made when it is next
        // needed.
        r.scaler.reset();
        continue;
      }
      // Rendition 0 takes the picture itself; the others, and every rendition once the screen
      // changed size under a viewer, a copy at the rendition's own size.
      SharedPicture sized = whole;
      if (whole.width != r.width || whole.height != r.height) {
        if (!r.scaler) {
          r.scaler.emplace(r.width, r.height);
        }
        sized = SharedPicture{r.scaler->scale(whole.i420, whole.width, whole.height), r.width,
                              r.height};
      }
      const bool first = &r == &renditions_.front();
      if (first) {
        full_from = clock_.now();
      }
      const bool opened =
          co_await encode_rendition(r, sized, ts, *in_.shared.encoded_bytes, in_.open_encoder);
      if (first) {
        full_done = clock_.now();
      }
      // A new encoder starts at its full rate; one that opens under a known budget gets its
      // share at once instead of at the budget's next change.
      const std::optional<uint64_t> budget = in_.shared.screen_budget->get();
      if (opened && budget) {
        const uint64_t watched = in_.shared.watched_screens->load();
        co_await follow_budget(renditions_, *budget, watched);
      }
    }
    const async::TimePoint done = clock_.now();
    // `full_done` is set only if rendition 0 was encoded, and `full_from` is set before it, so
    // this test also guards both dereferences below.
    if (log::enabled(log::Level::debug, log_targets::kStreamPictures) && frame_captured &&
        full_done) {
      log::debug(log_targets::kStreamPictures, "picture out",
                 {{"screen", in_.screen_name},
                  {"timestamp", number(ts)},
                  {"captured", monotonic_ms(*frame_captured)},
                  {"arrived", monotonic_ms(arrival)},
                  {"top_encoding", monotonic_ms(*full_from)},
                  {"top_published", monotonic_ms(*full_done)},
                  {"done", monotonic_ms(done)}});
    }
    // The work time covers everything since arrival: redaction, sampling, the mirror and the waits
    // for each encoder. The capture was started with this same cell.
    if (auto change = rate_.measure(done - arrival, done, *in_.cell, frames_out() != out_before)) {
      log::info(kTarget, "frame rate",
                {{"from", number(change->from)},
                 {"to", number(change->to)},
                 {"work_ms", fmt::format("{}", change->work_ms)},
                 {"achieved", number(change->achieved)}});
    }
    co_return true;
  }

  // Sends a small RGBA copy at most every 500 ms. A failed conversion costs only that mirror
  // picture, not the stream.
  void hand_to_mirror(const capture::CapturedFrame& picture) {
    auto& sender = in_.shared.mirror_pictures;
    if (!sender || !in_.shared.mirror->load() || picture.width == 0 || picture.height == 0) {
      return;
    }
    const async::TimePoint now = clock_.now();
    if (last_mirror_ && now - *last_mirror_ < kMirrorInterval) {
      return;
    }
    const uint32_t width = std::min(picture.width, kMirrorWidth);
    // 1920x1080 becomes 480x270. The product is taken in 64 bits, and a very flat picture such as
    // 4000x5, which would come to 0 lines, gets 1.
    const uint32_t height = std::max<uint32_t>(
        1, static_cast<uint32_t>(uint64_t{picture.height} * width / picture.width));
    mirror::MirrorPicture out;
    try {
      const platform::yuv::I420View whole{picture.pixels.data(), picture.width, picture.height};
      if (width == picture.width && height == picture.height) {
        out.pixels = platform::yuv::i420_to_rgba(whole, picture.colour_space);
      } else {
        const auto small = platform::yuv::scale_i420(whole, width, height);
        out.pixels =
            platform::yuv::i420_to_rgba({small.data(), width, height}, picture.colour_space);
      }
    } catch (const std::exception& e) {
      log::debug(kTarget, "no mirror picture", {{"error", error_text(e)}});
      return;
    }
    out.screen = in_.display_id;
    out.width = width;
    out.height = height;
    // Set only after a successful conversion, so a failed one is tried again with the next picture
    // instead of after the interval.
    last_mirror_ = now;
    // Only a closed channel turns the mirror off; with any other result the stream carries on
    // without waiting.
    if (sender->try_send(std::move(out)) == async::TrySend::closed) {
      in_.shared.mirror->store(false);
    }
  }

  PipelineInputs in_;
  async::Clock& clock_;
  std::vector<Rendition> renditions_;
  std::optional<async::MailboxReceiver<capture::CaptureMessage>> capture_;
  // Where the buffers of pictures let go return to the capture thread that sent them.
  std::shared_ptr<capture::FrameReturns> returns_;
  std::shared_ptr<const capture::CapturedFrame> last_picture_;
  // Survives a release, so timestamps keep rising from one capture to the next.
  uint64_t last_timestamp_ = 0;
  // Set only while a capture is open without viewers; it marks that state and starts the release
  // countdown.
  std::optional<async::TimePoint> unwatched_since_;
  // The target to restore; meaningful only while `unwatched_since_` is set.
  uint32_t saved_rate_ = 30;
  FrameRateControl rate_;
  std::optional<async::TimePoint> last_mirror_;
  redact::RedactionState redaction_;
  uint64_t stop_seen_ = 0;
  uint64_t budget_seen_ = 0;
};

}  // namespace

// Leaves `desktop` and `sampler` empty and the clock and text store at their defaults, for the
// caller to fill in before starting the loop.
PipelineInputs pipeline_inputs(const StartedScreen& screen, StreamShared shared,
                               std::shared_ptr<async::Watched<bool>> stop,
                               StartCapture start_capture, OpenEncoder open_encoder) {
  PipelineInputs inputs;
  inputs.screen_name = screen.display.name;
  inputs.display_id = screen.display.id;
  inputs.capture_display = screen.capture_display;
  inputs.width = screen.width;
  inputs.height = screen.height;
  inputs.colour = screen.colour;
  inputs.cell = screen.cell;
  inputs.broadcast = screen.broadcast;
  inputs.catalog = screen.catalog;
  inputs.shared = std::move(shared);
  inputs.stop = std::move(stop);
  inputs.start_capture = std::move(start_capture);
  inputs.open_encoder = std::move(open_encoder);
  return inputs;
}

// Taking the inputs by value keeps them, and the loop built from them, in the coroutine's frame
// across every suspension.
async::Task<void> capture_loop(PipelineInputs inputs) {
  ScreenLoop loop(std::move(inputs));
  co_await loop.run();
}

}  // namespace vellora::stream
