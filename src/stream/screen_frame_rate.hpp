#pragma once
// Frame-rate control of one screen: the capture rate moves on a ladder of 60, 45, 30 and 20
// pictures a second, down when the computer cannot keep up, up again when there is room.
#include <chrono>
#include <cstdint>
#include <optional>

#include "base/async/time.hpp"
#include "capture/frame_rate_cell.hpp"

namespace vellora::stream {

// A change of rung, as logged.
struct RateChange {
  uint32_t from = 0;
  uint32_t to = 0;
  double work_ms = 0;
  uint32_t achieved = 0;
};

class FrameRateControl {
 public:
  explicit FrameRateControl(async::TimePoint now) { restart(now); }

  // After the capture (re)starts or an unwatched screen is watched again: nothing moves for 2 s.
  void restart(async::TimePoint now);

  // One picture, `work` from its arrival to the end of its encoding, `sent` when its encoding
  // published anything. Writes the cell; answers the change of rung, if any.
  std::optional<RateChange> measure(std::chrono::duration<double> work, async::TimePoint now,
                                    capture::FrameRateCell& cell, bool sent = true);

  double work_average() const { return work_average_; }
  uint32_t lowering_streak() const { return lowering_; }
  uint32_t raising_streak() const { return raising_; }

 private:
  double work_average_ = 0;
  uint32_t frames_ = 0;
  uint32_t sent_ = 0;
  async::TimePoint window_start_;
  async::TimePoint restart_;
  uint32_t lowering_ = 0;
  uint32_t raising_ = 0;
  struct Hold {
    uint32_t rate;
    async::TimePoint until;
  };
  std::optional<Hold> hold_;
};

// The highest rung below `current` (60 above the ladder); none at 20 or below.
std::optional<uint32_t> lower_rung(uint32_t current);
// The lowest rung above `current`; none at 60 or above.
std::optional<uint32_t> higher_rung(uint32_t current);

}  // namespace vellora::stream
