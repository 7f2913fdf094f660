#include "wgc/outgoing_frames.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <set>

namespace vellora::wgc {
namespace {

using capture::CapturedFrame;
using capture::FrameReturns;

constexpr uint32_t kWidth = 16;
constexpr uint32_t kHeight = 12;

CapturedFrame frame_of(uint8_t value) {
  CapturedFrame f;
  f.width = kWidth;
  f.height = kHeight;
  f.pixels.assign(kWidth * kHeight * 3 / 2, value);
  return f;
}

// Writes `value` over the row pairs [top, bottom) of every plane, as a conversion over the
// picture before does.
void change_rows(CapturedFrame& f, uint32_t top, uint32_t bottom, uint8_t value) {
  const size_t luma = size_t{kWidth} * kHeight;
  for (uint32_t y = top; y < bottom; ++y) {
    std::fill_n(f.pixels.begin() + y * kWidth, kWidth, value);
    if (y % 2 == 0) {
      for (const size_t plane : {luma, luma + luma / 4}) {
        std::fill_n(f.pixels.begin() + plane + y / 2 * (kWidth / 2), kWidth / 2, value);
      }
    }
  }
}

// Pictures in a row, some changed in a few rows, some whole, some not at all, while the stream
// gives buffers back in different patterns: every copy sent equals the picture it copies, and
// buffers given back are written over.
TEST(OutgoingFrames, CopiesEqualTheLastPictureWhicheverBuffersComeBack) {
  struct Case {
    const char* pattern;
    size_t held;       // copies the stream holds before it lets the oldest go
    bool every_other;  // only every other one let go comes back
  };
  for (const Case& c : {Case{"none back", SIZE_MAX, false}, Case{"each at once", 0, false},
                        Case{"one held", 1, false}, Case{"two held", 2, false},
                        Case{"every other back", 1, true}}) {
    SCOPED_TRACE(c.pattern);
    auto returns = std::make_shared<FrameReturns>();
    OutgoingFrames outgoing(returns);
    std::mt19937 random(7);
    CapturedFrame last = frame_of(1);
    outgoing.converted(last, nullptr);
    std::deque<CapturedFrame> held;
    std::set<const uint8_t*> given;
    size_t reused = 0;
    for (int n = 0; n < 60; ++n) {
      const auto kind = random() % 4;
      if (kind == 0) {  // a whole conversion
        last = frame_of(static_cast<uint8_t>(random()));
        outgoing.converted(last, nullptr);
      } else if (kind == 1) {  // converted over, in a few rows
        const auto top = static_cast<uint32_t>(random() % (kHeight / 2)) * 2;
        const uint32_t bottom =
            std::min(kHeight, top + 2 + static_cast<uint32_t>(random() % 2) * 2);
        change_rows(last, top, bottom, static_cast<uint8_t>(random()));
        const std::vector<gpu::RowSpan> rows{{top, bottom}};
        outgoing.converted(last, &rows);
      } else if (kind == 2) {  // converted over, with nothing changed
        const std::vector<gpu::RowSpan> rows;
        outgoing.converted(last, &rows);
      }  // else nothing new: the last picture repeats
      CapturedFrame sent = outgoing.copy_of(last);
      ASSERT_EQ(sent.pixels, last.pixels) << "copy " << n;
      EXPECT_EQ(sent.picture, last.picture);
      reused += given.erase(sent.pixels.data());
      held.push_back(std::move(sent));
      while (held.size() > c.held) {
        if (!c.every_other || n % 2 == 0) {
          given.insert(held.front().pixels.data());
          returns->give_back(std::move(held.front().pixels), held.front().picture);
        }
        held.pop_front();
      }
    }
    if (c.held == SIZE_MAX) {
      EXPECT_EQ(reused, 0u);
    } else {
      EXPECT_GT(reused, 20u);
    }
  }
}

// The stream gives back the newest buffers of the capture's pictures; a buffer of another size,
// or one holding no picture of the capture's, is never handed out.
TEST(FrameReturns, HandsOutTheNewestBufferOfTheSizeAsked) {
  FrameReturns returns;
  EXPECT_EQ(returns.take(6), std::nullopt);
  returns.give_back(std::vector<uint8_t>(6, 1), 1);
  returns.give_back(std::vector<uint8_t>(6, 3), 3);
  returns.give_back(std::vector<uint8_t>(6, 0), 0);  // not a captured picture
  returns.give_back(std::vector<uint8_t>(6, 2), 2);  // keeps the newest two: 3 and 2
  auto first = returns.take(6);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->picture, 3u);
  EXPECT_EQ(first->pixels, std::vector<uint8_t>(6, 3));
  returns.give_back(std::vector<uint8_t>(4, 4), 4);
  auto second = returns.take(6);  // the one of four bytes is dropped
  ASSERT_TRUE(second);
  EXPECT_EQ(second->picture, 2u);
  EXPECT_EQ(returns.take(6), std::nullopt);
  EXPECT_EQ(returns.take(4), std::nullopt);
}

// A shared picture goes back once its last holder lets go, and only when it is the capture's
// own picture in the very buffer it arrived in.
TEST(FrameReturns, ASharedPictureGoesBackOnlyAsItArrived) {
  struct Case {
    const char* what;
    uint64_t picture;
    bool same_buffer;
    bool back;
  };
  for (const Case& c : {Case{"as it arrived", 5, true, true},
                        Case{"painted into a buffer of its own", 5, false, false},
                        Case{"not a captured picture", 0, true, false}}) {
    SCOPED_TRACE(c.what);
    auto returns = std::make_shared<FrameReturns>();
    CapturedFrame frame = frame_of(9);
    frame.picture = c.picture;
    const std::vector<uint8_t> other(frame.pixels.size(), 8);
    const uint8_t* arrived = c.same_buffer ? frame.pixels.data() : other.data();
    auto shared = capture::share_returning(std::move(frame), arrived, returns);
    auto holder = shared;
    shared.reset();
    EXPECT_EQ(returns->take(holder->pixels.size()), std::nullopt) << "still held";
    const size_t size = holder->pixels.size();
    holder.reset();
    const auto back = returns->take(size);
    EXPECT_EQ(back.has_value(), c.back);
    if (back) {
      EXPECT_EQ(back->picture, 5u);
      EXPECT_EQ(back->pixels, std::vector<uint8_t>(size, 9));
    }
  }
  // Without anywhere to go back to, the picture is simply shared.
  CapturedFrame frame = frame_of(9);
  frame.picture = 1;
  const uint8_t* arrived = frame.pixels.data();
  EXPECT_EQ(capture::share_returning(std::move(frame), arrived, nullptr)->picture, 1u);
}

}  // namespace
}  // namespace vellora::wgc
