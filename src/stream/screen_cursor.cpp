/*
 * Samples the pointer on a fixed time grid and writes it as JSON frames to one screen's track.
 * cursor_track_task owns a CursorTask, whose run loop waits for the stop switch or the next tick.
 * Each tick takes a sample and compares it with the last one written, so a resting pointer costs
 * only the keep-alive frames. Groups are opened lazily, just before a frame is written, so no
 * group is opened without a frame to put in it.
 */
#include "stream/screen_cursor.hpp"

#include <fmt/format.h>

#include <cmath>

#include "base/async/select.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"

namespace vellora::stream {

using namespace std::chrono_literals;

namespace {

constexpr auto kTick = 16ms;
constexpr auto kKeepAlive = 1s;
constexpr auto kGroupLength = 1s;

// The fractions of `p` within `rect`, when it lies inside (edges included).
std::optional<std::pair<double, double>> inside(const displays::DesktopRect& rect,
                                                platform::pointer::Point p) {
  // For a rectangle at x 1920 with width 1920, a pointer at x 2880 gives (2880 - 1920) / 1920 =
  // 0.5.
  const double fx = (p.x - rect.x) / rect.w;
  const double fy = (p.y - rect.y) / rect.h;
  // Written so that a value that is not a number fails every comparison.
  if (fx >= 0 && fx <= 1 && fy >= 0 && fy <= 1) {
    return std::make_pair(fx, fy);
  }
  return std::nullopt;
}

struct Sample {
  std::optional<std::pair<double, double>> position;
  std::optional<uint64_t> on;
};

bool differs(const std::optional<Sample>& last, const Sample& now) {
  if (!last) {
    return true;
  }
  if (last->position.has_value() != now.position.has_value()) {
    return true;
  }
  // Exact comparison: a value that is not a number always differs.
  if (now.position && !(last->position->first == now.position->first &&
                        last->position->second == now.position->second)) {
    return true;
  }
  // The screen index can change while the position stays none, as when the pointer moves between
  // two other screens.
  return last->on != now.on;
}

class CursorTask {
 public:
  explicit CursorTask(CursorInputs inputs) : in_(std::move(inputs)), clock_(*in_.clock) {}

  async::Task<void> run() {
    if (!in_.rect) {
      log::warn(log_targets::kStream,
                "couldn't locate the captured display; viewers won't see the pointer trail");
    }
    const async::TimePoint start = clock_.now();
    group_opened_ = start;
    last_write_ = start;
    async::TimePoint next_tick = start;
    // Taken before the value is checked, so a change made after this point carries a newer version
    // and wakes the wait below.
    uint64_t stop_seen = in_.stop->version();
    for (;;) {
      if (in_.stop->get()) {
        co_return;
      }
      auto [stop, tick] =
          co_await async::select(in_.stop->changed(stop_seen), clock_.sleep_until(next_tick));
      if (stop) {
        stop_seen = stop->version;
      }
      if ((stop && stop->value) || in_.stop->get()) {
        co_return;
      }
      // The switch woke the loop without being true. The tick is still due, so the wait resumes
      // with the same next_tick.
      if (!tick) {
        continue;
      }
      // Missed ticks are skipped: the next one is the first on the grid still ahead.
      const async::TimePoint now = clock_.now();
      // Counts the grid steps up to and past now. A tick due at 0 ms but handled at 40 ms gives 40
      // / 16 + 1 = 3, so the next is at 48 ms; a punctual tick gives 1.
      const auto behind = (now - next_tick) / kTick + 1;
      next_tick += behind * kTick;
      on_tick(now);
    }
  }

 private:
  Sample sample() {
    Sample s;
    // Pausing yields the empty sample. If the pointer was showing, that counts as a change, and
    // viewers get a frame of nulls at the next tick.
    if (in_.paused && in_.paused()) {
      return s;
    }
    std::optional<platform::pointer::Point> p;
    if (in_.pointer) {
      p = in_.pointer->position();
    }
    if (!p) {
      return s;
    }
    if (in_.rect) {
      s.position = inside(*in_.rect, *p);
    }
    if (in_.active_rects) {
      const auto rects = in_.active_rects();
      // The index counts entries without a rectangle too, so it stays in step with the screen
      // list. On an edge shared by two screens, the earlier one wins.
      for (std::size_t i = 0; i < rects.size(); ++i) {
        if (rects[i] && inside(*rects[i], *p)) {
          s.on = i;
          break;
        }
      }
    }
    return s;
  }

  void on_tick(async::TimePoint now) {
    const Sample s = sample();
    // The first sample always passes, since nothing was written before it. For a resting pointer,
    // the first tick at or after 1000 ms is the one at 63 * 16 = 1008 ms.
    if (!differs(last_, s) && now - last_write_ < kKeepAlive) {
      return;
    }
    // The old group is finished before the new frame is written, so that frame begins the next
    // group. Keep-alive frames are at least a second apart, so each of them opens its own group.
    if (group_.valid() && now - group_opened_ >= kGroupLength) {
      group_.finish();
      group_ = relay::GroupProducer();
    }
    if (!group_.valid()) {
      group_ = in_.track.create_group(next_group_++);
      group_opened_ = now;
    }
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now - in_.epoch);
    const double t_ms = static_cast<double>(micros.count()) / 1000.0;
    const std::string text = cursor_frame_json(t_ms, s.position, s.on);
    group_.write_frame(transport::Bytes(text.begin(), text.end()));
    last_ = s;
    last_write_ = now;
  }

  // Must stay declared before clock_, which is bound to the clock that in_ points to. That pointer
  // must not be null, and the clock must outlive the task.
  CursorInputs in_;
  async::Clock& clock_;
  relay::GroupProducer group_;
  async::TimePoint group_opened_{};
  uint64_t next_group_ = 0;
  std::optional<Sample> last_;
  async::TimePoint last_write_{};
};

}  // namespace

// A t of 1234.567 at (0.5, 0.25) on screen 1 gives {"t":1234.6,"x":0.5000,"y":0.2500,"on":1}.
// Missing values are written as null, so all four keys are present in each frame.
std::string cursor_frame_json(double t_ms, std::optional<std::pair<double, double>> position,
                              std::optional<uint64_t> on) {
  std::string out = fmt::format("{{\"t\":{:.1f}", t_ms);
  if (position) {
    out += fmt::format(",\"x\":{:.4f},\"y\":{:.4f}", position->first, position->second);
  } else {
    out += ",\"x\":null,\"y\":null";
  }
  out += on ? fmt::format(",\"on\":{}}}", *on) : std::string(",\"on\":null}");
  return out;
}

async::Task<void> cursor_track_task(CursorInputs inputs) {
  CursorTask task(std::move(inputs));
  try {
    co_await task.run();
  } catch (const std::exception& e) {
    throw with_context("cursor track failed", e);
  }
}

}  // namespace vellora::stream
