/*
 * Checks how the capture rate moves along a ladder of 20, 30, 45 and 60 pictures a second. The
 * tests pass made-up times to measure() instead of reading a clock. Once a window of at least a
 * second closes, the control writes the measured rates to the FrameRateCell, and if it steps it
 * also changes the target there and returns the change. Driver keeps the time, the cell and the
 * control together, so successive calls carry on from where the last one ended.
 */
#include "stream/screen_frame_rate.hpp"

#include <gtest/gtest.h>

namespace vellora::stream {
namespace {

using std::chrono::milliseconds;
using namespace std::chrono_literals;

// A rate off the ladder takes the nearest rung on each side: 25 lies between 20 and 30, 90 has 60
// below it, and 10 has 20 above it.
TEST(Rungs, NeighboursOnTheLadder) {
  struct Case {
    uint32_t current;
    std::optional<uint32_t> lower, higher;
  } cases[] = {{90, 60, std::nullopt}, {60, 45, std::nullopt}, {45, 30, 60},          {30, 20, 45},
               {25, 20, 30},           {20, std::nullopt, 30}, {10, std::nullopt, 20}};
  for (const auto& c : cases) {
    EXPECT_EQ(lower_rung(c.current), c.lower) << c.current;
    EXPECT_EQ(higher_rung(c.current), c.higher) << c.current;
  }
}

// Drives whole one-second windows of `fps` pictures, each with `work` of work.
struct Driver {
  // Has to stay declared before control, whose initialiser reads it.
  async::TimePoint now{std::chrono::hours(1)};
  capture::FrameRateCell cell;
  FrameRateControl control{now};
  std::vector<RateChange> changes;

  void second(uint32_t fps, milliseconds work) {
    // The extra nanosecond makes up for the division rounding down. At 30 fps the gap is
    // 33,333,334 ns, and 30 of them come to just over a second, so the last picture of a call
    // closes the window.
    const auto gap = std::chrono::duration_cast<async::Duration>(1s) / fps + 1ns;
    for (uint32_t i = 0; i < fps; ++i) {
      now += gap;
      if (auto change = control.measure(work, now, cell)) {
        changes.push_back(*change);
      }
    }
  }
  void seconds(int n, uint32_t fps, milliseconds work) {
    for (int i = 0; i < n; ++i) {
      second(fps, work);
    }
  }
};

TEST(FrameRateControl, TwoOverloadedWindowsStepDownAndHoldTheRateLeft) {
  Driver d;
  d.seconds(2, 30, 5ms);  // the first 2 s never change anything
  ASSERT_TRUE(d.changes.empty());
  // 40 ms is more than 0.85 / 30 s = 28.3 ms, the work allowed for each picture at this rate.
  d.second(30, 40ms);  // overloaded once
  EXPECT_EQ(d.cell.target.load(), 30u);
  d.second(30, 2ms);  // a quiet window resets the streak...
  d.second(30, 60ms);
  EXPECT_EQ(d.cell.target.load(), 30u);
  d.second(30, 60ms);  // ...and two in a row lower
  ASSERT_EQ(d.changes.size(), 1u);
  EXPECT_EQ(d.changes[0].from, 30u);
  EXPECT_EQ(d.changes[0].to, 20u);
  EXPECT_EQ(d.changes[0].achieved, 30u);
  EXPECT_GT(d.changes[0].work_ms, 28.3);
  EXPECT_EQ(d.cell.target.load(), 20u);
  EXPECT_TRUE(d.cell.limited.load());

  // Quiet, but 30 is held for a minute.
  d.seconds(50, 20, 1ms);
  EXPECT_EQ(d.cell.target.load(), 20u);
  d.seconds(15, 20, 1ms);
  EXPECT_EQ(d.cell.target.load(), 30u);
  EXPECT_TRUE(d.cell.limited.load()) << "still below 60";
}

TEST(FrameRateControl, TooFewPicturesAchievedIsOverloadToo) {
  Driver d;
  d.seconds(2, 30, 1ms);
  d.seconds(2, 20, 1ms);  // 20 < 0.8 x 30
  EXPECT_EQ(d.cell.target.load(), 20u);
  EXPECT_EQ(d.cell.achieved.load(), 20u);
}

TEST(FrameRateControl, AtTheBottomTheStreakGrowsSilently) {
  Driver d;
  d.cell.target = 20;
  d.seconds(2, 20, 1ms);
  // There is no rung below 20, so the streak is not used up by a step and goes on counting.
  d.seconds(5, 20, 100ms);
  EXPECT_TRUE(d.changes.empty());
  EXPECT_EQ(d.cell.target.load(), 20u);
  EXPECT_GE(d.control.lowering_streak(), 5u);
}

TEST(FrameRateControl, AtTheTopNothingIsRaised) {
  Driver d;
  d.cell.target = 60;
  d.seconds(10, 60, 1ms);
  EXPECT_TRUE(d.changes.empty());
  // With no rung above 60, quiet windows are not counted towards a raise.
  EXPECT_EQ(d.control.raising_streak(), 0u);
  EXPECT_EQ(d.control.lowering_streak(), 0u);
}

TEST(FrameRateControl, BackToSixtyAfterTheHoldClearsLimited) {
  Driver d;
  d.cell.target = 60;
  d.seconds(2, 60, 1ms);
  d.seconds(2, 60, 20ms);  // 20 ms > 0.85 / 60
  ASSERT_EQ(d.cell.target.load(), 45u);
  EXPECT_TRUE(d.cell.limited.load());
  d.seconds(55, 45, 1ms);
  EXPECT_EQ(d.cell.target.load(), 45u) << "60 is held";
  d.seconds(10, 45, 1ms);
  EXPECT_EQ(d.cell.target.load(), 60u);
  EXPECT_FALSE(d.cell.limited.load());
}

TEST(FrameRateControl, ShortWindowsGiveNoAchievedRate) {
  async::TimePoint now{std::chrono::hours(1)};
  capture::FrameRateCell cell;
  FrameRateControl control(now);
  // The last of these comes at 49 x 20 ms = 980 ms.
  for (int i = 1; i <= 49; ++i) {
    control.measure(1ms, now + 20ms * i, cell);
  }
  EXPECT_EQ(cell.achieved.load(), 0u) << "under a second: the window is still open";
  control.measure(1ms, now + 2500ms, cell);  // then a stall
  EXPECT_EQ(cell.achieved.load(), 20u);      // 50 pictures in 2.5 s
}

// Pictures an encoder left out (nothing changed) are captured but not sent; the rate control
// still counts them all.
TEST(FrameRateControl, TheSentRateCountsOnlyPicturesThatWentOut) {
  async::TimePoint now{std::chrono::hours(1)};
  capture::FrameRateCell cell;
  FrameRateControl control(now);
  // The 59th picture, 1003 ms in, closes the first window; every fourth of them went out.
  for (int i = 1; i <= 59; ++i) {
    control.measure(1ms, now + 17ms * i, cell, i % 4 == 0);
  }
  // 59 / 1.003 s is 58.8 and 14 / 1.003 s is 13.96: both rates are rounded to the nearest whole
  // number, not cut down.
  EXPECT_EQ(cell.achieved.load(), 59u);
  EXPECT_EQ(cell.sent.load(), 14u);
  for (int i = 60; i <= 118; ++i) {
    control.measure(1ms, now + 17ms * i, cell, false);
  }
  EXPECT_EQ(cell.achieved.load(), 59u);
  EXPECT_EQ(cell.sent.load(), 0u) << "a still screen sends nothing";
}

TEST(FrameRateControl, RestartKeepsTheRateForTwoSeconds) {
  Driver d;
  d.seconds(3, 30, 1ms);
  d.control.restart(d.now);
  // Without the restart, these two overloaded windows in a row would step down to 20.
  d.second(30, 60ms);
  d.second(30, 60ms);
  EXPECT_EQ(d.cell.target.load(), 30u);
}

}  // namespace
}  // namespace vellora::stream
