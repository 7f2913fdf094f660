// The redaction stages of two displays side by side on one X screen, and of one display showing
// the left half of it, with a line that runs across the displays' edge: a key name and the start
// of its value on the left display, the rest of the value on the right. The scripted reading
// finds the value a secret only when it sees the whole line, as a person reads it; a line cut by
// the edge of the picture it is given is half a line, and judged clean. No pixel of the value
// may ever leave a stage where the line is whole on the desktop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>

#include "redact/stage/stage.hpp"
#include "redact/stage/tiles.hpp"

namespace vellora::redact::desktop_cases {
namespace {

constexpr uint8_t kPaper = 230, kKey = 30, kValue = 31;
constexpr uint32_t W = 512, H = 96;  // each display; the X screen is 2W x H
constexpr uint32_t kLineTop = 40, kLineHeight = 12, kCell = 10;
constexpr uint32_t kKeyLeft = 400, kValueLeft = 490, kValueChars = 30;

bool ink(uint8_t v) {
  return v < 100;
}

RedactionReading whole_line(const FrameCopy& frame, const Rect& region) {
  RedactionReading reading;
  const uint32_t y = kLineTop + kLineHeight / 2;
  if (y < region.y || y >= region.y + region.h)
    return reading;
  const uint8_t* row = frame.pixels->data() + size_t(y) * frame.width;
  uint32_t first = frame.width, last = 0, v0 = frame.width, v1 = 0;
  for (uint32_t x = 0; x < frame.width; ++x) {
    if (!ink(row[x]))
      continue;
    first = std::min(first, x), last = x;
    if (row[x] == kValue)
      v0 = std::min(v0, x), v1 = x + 1;
  }
  if (first >= last || first == 0 || last + 1 == frame.width || region.x > first ||
      region.x + region.w <= last || row[first] != kKey || v1 == 0)
    return reading;
  reading.rects.push_back(Rect{v0 - 1, kLineTop - 1, v1 - v0 + 2, kLineHeight + 2});
  return reading;
}

// The X screen's luma, and the displays cut from it.
struct Desktop {
  std::vector<uint8_t> luma = std::vector<uint8_t>(size_t(2 * W) * H, kPaper);

  void fill(uint32_t x, uint32_t w, uint8_t level) {
    for (uint32_t y = kLineTop; y < kLineTop + kLineHeight; ++y)
      for (uint32_t i = x; i < x + w; i += kCell)
        std::fill_n(luma.begin() + long(y) * 2 * W + i, std::min(kCell - 2, x + w - i), level);
  }
  std::vector<uint8_t> part(const PhysicalRect& r) const {
    std::vector<uint8_t> out(i420_size(uint32_t(r.w), uint32_t(r.h)), 128);
    for (int32_t y = 0; y < r.h; ++y)
      std::copy_n(luma.begin() + long(r.y + y) * 2 * W + r.x, r.w, out.begin() + long(y) * r.w);
    return out;
  }
};

struct Display {
  PhysicalRect place;
  RedactionState state;
  uint64_t time = 0;
  capture::CapturedFrame last;
};

bool shows_value(const capture::CapturedFrame& f) {
  return std::find(f.pixels.begin(), f.pixels.begin() + long(W) * H, kValue) !=
         f.pixels.begin() + long(W) * H;
}

struct Scene {
  // `left_only`: one display showing the left half of the screen, nothing of the right shared.
  explicit Scene(bool left_only) {
    reading::PoolWork work;
    work.open_engine = [] { return reading::ReadingEngine{}; };
    set_redaction_reading(work, [readings = readings](reading::ReadingEngine&,
                                                      const FrameCopy& frame, const Rect& region) {
      if (frame.width > W)
        readings->fetch_add(1);
      return whole_line(frame, region);
    });
    const reading::ReadingPool pool = reading::start_reading_pool(2, work);
    const auto boxes = std::make_shared<DesktopBoxes>();
    const PhysicalRect screen{0, 0, int32_t(2 * W), int32_t(H)};
    for (uint64_t i = 0; i < (left_only ? 1u : 2u); ++i) {
      auto& d = displays.emplace_back();
      d.place = PhysicalRect{int32_t(i * W), 0, int32_t(W), int32_t(H)};
      d.state = new_redaction_state(pool, nullptr);
      link_desktop(
          d.state,
          DesktopLink{i, d.place, screen,
                      [this, screen](const PhysicalRect& area) {
                        const PhysicalRect taken = intersection(area, screen);
                        auto pixels =
                            std::make_shared<const std::vector<uint8_t>>(desktop.part(taken));
                        if (after_grab)
                          std::exchange(after_grab, nullptr)();
                        return std::optional<DesktopStrip>(DesktopStrip{std::move(pixels), taken});
                      },
                      boxes});
    }
  }

  // Passes frames of every display until each has read its display as it is; fails if a value
  // pixel goes out where the value is not allowed to show.
  void settle(bool value_may_show = false) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      bool all_read = true;
      for (Display& d : displays) {
        capture::CapturedFrame frame;
        frame.pixels = desktop.part(d.place);
        frame.width = W;
        frame.height = H;
        const std::vector<uint8_t> now = frame.pixels;
        auto out = std::make_shared<const capture::CapturedFrame>(
            redact_frame(d.state, true, std::move(frame), ++d.time));
        picture_went_out(d.state, out);
        d.last = *out;
        if (!value_may_show) {
          ASSERT_FALSE(shows_value(*out))
              << "a value pixel went out on display " << d.place.x / W << " at frame " << d.time;
        }
        all_read = all_read && !d.state.active->batch && d.state.active->held == now;
      }
      if (all_read)
        return;
      ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the stages never read the screen";
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  Desktop desktop;
  std::vector<Display> displays;
  // Readings of strips wider than a display.
  std::shared_ptr<std::atomic<int>> readings = std::make_shared<std::atomic<int>>(0);
  // Run once, right after the next grab: the screen beyond changes while a line is read.
  std::function<void()> after_grab;
};

TEST(StageDesktop, ALineAcrossADisplaysEdgeIsJudgedWholeOnEveryDisplayItTouches) {
  for (const bool left_only : {false, true}) {
    SCOPED_TRACE(left_only ? "one display showing half the screen" : "two displays");
    Scene s(left_only);
    s.settle();
    s.desktop.fill(kKeyLeft, 8 * kCell, kKey);
    s.desktop.fill(kValueLeft, kValueChars * kCell, kValue);
    s.settle();
    if (HasFatalFailure())
      return;
  }
}

// The value was on the screen, clean, before its key name came: the key name's display finds
// the secret, and its box reaches the other display, whose pixels did not change.
TEST(StageDesktop, ABoxFoundAcrossTheEdgeCoversTheOtherDisplaysUnchangedPart) {
  Scene s(false);
  s.settle();
  s.desktop.fill(kValueLeft, kValueChars * kCell, kValue);
  s.settle(true);
  ASSERT_TRUE(shows_value(s.displays[1].last));
  s.desktop.fill(kKeyLeft, 8 * kCell, kKey);
  s.settle(true);
  // One more frame for the box handed over to be painted.
  s.settle();
  if (HasFatalFailure())
    return;
  EXPECT_FALSE(shows_value(s.displays[0].last));
  EXPECT_FALSE(shows_value(s.displays[1].last));
}

// The part of the line beyond the display changes while the line is read: what the display
// shows of it was judged with a line that is no longer there, so it stays held back and is read
// again with the line as it is.
TEST(StageDesktop, ALineWhosePartBeyondChangedWhileItWasReadIsReadAgain) {
  Scene s(true);
  s.settle();
  s.desktop.fill(kKeyLeft, 8 * kCell, kKey);
  s.desktop.fill(kValueLeft, kValueChars * kCell, kValue);
  s.after_grab = [&] { s.desktop.fill(kValueLeft + 25 * kCell, 2 * kCell, kKey); };
  s.settle();
  if (HasFatalFailure())
    return;
  EXPECT_GE(s.readings->load(), 2);
}

}  // namespace
}  // namespace vellora::redact::desktop_cases
