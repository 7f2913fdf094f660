/*
 * Decides from measured work and achieved rate when a screen's capture rate should step along the
 * ladder. measure runs once for each picture, but judges only when a window of at least a second
 * closes. Streaks of such windows must agree before the rate moves, and a lowered rate is held for
 * a while, which keeps it from swinging. The results go to the shared frame-rate cell.
 */
#include "stream/screen_frame_rate.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace vellora::stream {

namespace {

// Must stay in descending order: lower_rung takes the first match from the front and higher_rung
// the first from the back. From 50 they give 45 and 60.
constexpr std::array<uint32_t, 4> kLadder{60, 45, 30, 20};

uint32_t rounded_rate(double frames, double seconds) {
  const double rate = std::round(frames / seconds);
  // Written this way so that a value that is not a number also ends as 0. The cap below matters
  // because converting a double beyond the range of uint32_t is undefined.
  if (!(rate > 0)) {
    return 0;
  }
  return rate >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(rate);
}

}  // namespace

std::optional<uint32_t> lower_rung(uint32_t current) {
  if (current > kLadder.front()) {
    return kLadder.front();
  }
  for (uint32_t rung : kLadder) {
    if (rung < current) {
      return rung;
    }
  }
  return std::nullopt;
}

std::optional<uint32_t> higher_rung(uint32_t current) {
  for (auto it = kLadder.rbegin(); it != kLadder.rend(); ++it) {
    if (*it > current) {
      return *it;
    }
  }
  return std::nullopt;
}

// The hold is left alone, so restarting the capture doesn't shorten the wait before a raise.
void FrameRateControl::restart(async::TimePoint now) {
  window_start_ = now;
  restart_ = now;
  work_average_ = 0;
  frames_ = 0;
  sent_ = 0;
  lowering_ = 0;
  raising_ = 0;
}

std::optional<RateChange> FrameRateControl::measure(std::chrono::duration<double> work,
                                                    async::TimePoint now,
                                                    capture::FrameRateCell& cell, bool sent) {
  const double seconds_of_work = work.count();
  // Zero means no average yet, so the first picture sets it outright. After 10 ms, a picture of 20
  // ms moves it to 0.9 * 10 + 0.1 * 20 = 11 ms.
  work_average_ =
      work_average_ == 0 ? seconds_of_work : 0.9 * work_average_ + 0.1 * seconds_of_work;
  ++frames_;
  sent_ += sent ? 1 : 0;
  const double window = std::chrono::duration<double>(now - window_start_).count();
  if (window < 1.0) {
    return std::nullopt;
  }
  // Divided by the real window length: 55 pictures in 1.1 s make 50.
  const uint32_t achieved = rounded_rate(frames_, window);
  cell.achieved.store(achieved);
  cell.sent.store(rounded_rate(sent_, window));
  frames_ = 0;
  sent_ = 0;
  window_start_ = now;
  if (now - restart_ < std::chrono::seconds(2)) {
    return std::nullopt;
  }

  const uint32_t current = cell.target.load();
  // A target of 0 counts as 1 here, which keeps the divisions below valid.
  const uint32_t from = std::max<uint32_t>(current, 1);
  const auto lower = lower_rung(current);
  const auto higher = higher_rung(current);
  const bool may_raise = higher && (!hold_ || now >= hold_->until || *higher < hold_->rate);
  // At 60 this means an average above about 14.2 ms of work, or fewer than 48 pictures a second.
  const bool overloaded = work_average_ > 0.85 / from || achieved < 0.8 * from;

  std::optional<uint32_t> to;
  if (overloaded) {
    ++lowering_;
    raising_ = 0;
    // Two overloaded windows in a row are needed. On the lowest rung there is nowhere to go, so
    // the target stays.
    if (lowering_ >= 2 && lower) {
      to = *lower;
    }
  } else if (may_raise) {
    lowering_ = 0;
    // Judged against the faster rate: going from 45 to 60 takes an average below 10 ms in five
    // windows in a row, and one slower window starts the count again.
    if (work_average_ < 0.6 / *higher) {
      ++raising_;
      if (raising_ >= 5) {
        to = *higher;
      }
    } else {
      raising_ = 0;
    }
  } else {
    lowering_ = 0;
    raising_ = 0;
  }
  if (!to) {
    return std::nullopt;
  }
  RateChange change{from, *to, work_average_ * 1000, achieved};
  if (*to < from) {
    cell.limited.store(true);
    // Remembers the rate that proved too much. For 60 s that rung and those above it are barred,
    // while lower ones may still be climbed to.
    hold_ = Hold{from, now + std::chrono::seconds(60)};
  } else if (*to == 60) {
    cell.limited.store(false);
  }
  cell.target.store(std::max<uint32_t>(*to, 1));
  lowering_ = 0;
  raising_ = 0;
  return change;
}

}  // namespace vellora::stream
