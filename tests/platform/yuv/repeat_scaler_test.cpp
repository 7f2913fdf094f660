#include "platform/yuv/repeat_scaler.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "base/error.hpp"
#include "platform/yuv/area_scale.hpp"
#include "platform/yuv/yuv.hpp"

namespace vellora::platform::yuv {
namespace {

std::vector<uint8_t> noise(std::size_t bytes, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> out(bytes);
  for (auto& b : out) {
    b = static_cast<uint8_t>(random());
  }
  return out;
}

SharedI420 shared(std::vector<uint8_t> bytes) {
  return std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
}

TEST(AreaFilter, EachSampleIsTheMeanOfTheAreaItCovers) {
  // Two blocks side by side, with the extremes where rounding could go wrong.
  const std::vector<uint8_t> rows = noise(18, 7);
  const std::vector<std::vector<uint8_t>> cases = {
      rows,
      std::vector<uint8_t>(18, 255),
      std::vector<uint8_t>(18, 0),
      {0, 0, 255, 255, 0, 255, 0, 255, 0, 255, 255, 0, 1, 2, 3, 254, 253, 252}};
  for (const auto& block : cases) {
    std::vector<uint8_t> top(4), bottom(4);
    area_3_to_2_rows(block.data(), block.data() + 6, block.data() + 12, 6, top.data(),
                     bottom.data());
    for (int out_y = 0; out_y < 2; ++out_y) {
      for (int out_x = 0; out_x < 4; ++out_x) {
        // The output sample covers 1.5 x 1.5 source samples: one whole, halves of two more.
        const double wy[2][3] = {{1, 0.5, 0}, {0, 0.5, 1}};
        const int bx = out_x / 2 * 3;
        const double* wx = wy[out_x % 2];
        double sum = 0;
        for (int y = 0; y < 3; ++y) {
          for (int x = 0; x < 3; ++x) {
            sum += wy[out_y][y] * wx[x] * block[y * 6 + bx + x];
          }
        }
        const uint8_t got = (out_y == 0 ? top : bottom)[out_x];
        EXPECT_EQ(got, static_cast<uint8_t>(std::lround(sum / 2.25))) << out_x << "," << out_y;
      }
    }
  }
}

constexpr uint32_t kWidth = 96;
constexpr uint32_t kHeight = 54;

// What a scaler that has seen no picture before makes of this one.
std::vector<uint8_t> scale_whole(const std::vector<uint8_t>& picture) {
  return *RepeatScaler(kWidth * 2 / 3, kHeight * 2 / 3).scale(shared(picture), kWidth, kHeight);
}

TEST(RepeatScaler, AChangedPictureComesOutAsIfScaledWholeAndWhatWasGivenStaysAsItWas) {
  const std::size_t luma = std::size_t{kWidth} * kHeight;
  const std::size_t chroma = luma / 4;
  struct Change {
    const char* what;
    std::size_t at;  // a byte of the picture
  };
  const Change changes[] = {
      {"nothing", SIZE_MAX},
      {"the first luma sample", 0},
      {"luma in a middle band", kWidth * 25 + 40},
      {"the last luma sample", luma - 1},
      {"blue chroma only", luma + chroma / 2},
      {"red chroma in the last band", luma + 2 * chroma - 1},
  };
  for (const bool held : {false, true}) {
    for (const Change& change : changes) {
      SCOPED_TRACE(testing::Message() << change.what << (held ? ", result held" : ""));
      RepeatScaler scaler(kWidth * 2 / 3, kHeight * 2 / 3);
      std::vector<uint8_t> picture = noise(i420_size(kWidth, kHeight), 1);
      SharedI420 first = scaler.scale(shared(picture), kWidth, kHeight);
      const std::vector<uint8_t> first_copy = *first;
      const void* first_at = first.get();
      if (!held) {
        first.reset();
      }
      if (change.at != SIZE_MAX) {
        picture[change.at] ^= 0x5a;
      }
      const SharedI420 second = scaler.scale(shared(picture), kWidth, kHeight);
      EXPECT_EQ(*second, scale_whole(picture));
      if (held) {
        // An equal picture comes out as the very result held, which the encoder skips unread.
        EXPECT_EQ(second.get() == first_at, change.at == SIZE_MAX);
        EXPECT_EQ(*first, first_copy);
      }
    }
  }
}

TEST(RepeatScaler, PicturesInARowComeOutAsIfScaledWholeHoweverManyResultsAreHeld) {
  // An encoder that skips unchanged pictures holds the last result until the next; one that lags
  // holds two; the third pattern lets every other one go at once.
  struct Holding {
    const char* what;
    std::size_t kept;  // results held after each picture
    bool every_other;  // let go of each second result at once
  };
  const Holding holdings[] = {{"none held", 0, false},
                              {"the last held", 1, false},
                              {"the last two held", 2, false},
                              {"every other held", 1, true}};
  for (const Holding& holding : holdings) {
    SCOPED_TRACE(holding.what);
    RepeatScaler scaler(kWidth * 2 / 3, kHeight * 2 / 3);
    std::vector<uint8_t> picture = noise(i420_size(kWidth, kHeight), 4);
    std::mt19937 random(5);
    std::vector<std::pair<SharedI420, std::vector<uint8_t>>> held;
    for (int step = 0; step < 12; ++step) {
      SCOPED_TRACE(step);
      // A few bytes anywhere, or none: bands change, change back, or stay.
      for (uint32_t n = random() % 4; n > 0; --n) {
        picture[random() % picture.size()] ^= 0x33;
      }
      SharedI420 out = scaler.scale(shared(picture), kWidth, kHeight);
      ASSERT_EQ(*out, scale_whole(picture));
      for (const auto& [result, copy] : held) {
        EXPECT_EQ(*result, copy);
      }
      if (holding.every_other && step % 2 == 1) {
        continue;
      }
      held.emplace_back(out, *out);
      while (held.size() > holding.kept) {
        held.erase(held.begin());
      }
    }
  }
}

TEST(RepeatScaler, OtherRatiosAndOtherSizesAreScaledWhole) {
  RepeatScaler scaler(kWidth * 2 / 3, kHeight * 2 / 3);
  const std::vector<uint8_t> big = noise(i420_size(kWidth * 2, kHeight * 2), 2);
  EXPECT_EQ(*scaler.scale(shared(big), kWidth * 2, kHeight * 2),
            scale_i420({big.data(), kWidth * 2, kHeight * 2}, kWidth * 2 / 3, kHeight * 2 / 3));
  // Back at 3:2 after a picture of another size: nothing is kept from before it.
  std::vector<uint8_t> picture = noise(i420_size(kWidth, kHeight), 3);
  scaler.scale(shared(picture), kWidth, kHeight);
  scaler.scale(shared(big), kWidth * 2, kHeight * 2);
  picture[5] ^= 1;
  EXPECT_EQ(*scaler.scale(shared(picture), kWidth, kHeight), scale_whole(picture));
}

TEST(RepeatScaler, RefusesAnEmptySizeAndAShortPicture) {
  EXPECT_THROW(RepeatScaler(0, 10), Error);
  RepeatScaler scaler(kWidth * 2 / 3, kHeight * 2 / 3);
  EXPECT_THROW(scaler.scale(shared(std::vector<uint8_t>(100)), kWidth, kHeight), Error);
  EXPECT_THROW(scaler.scale(nullptr, kWidth, kHeight), Error);
}

}  // namespace
}  // namespace vellora::platform::yuv
