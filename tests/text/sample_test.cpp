// The text sampler: taken only while wanted and at most every 500 ms, its time in microseconds,
// and the coarse brightness grid.
#include <gtest/gtest.h>

#include <vector>

#include "text/sample/sample.hpp"

namespace vellora::text {
namespace {

using namespace std::chrono_literals;
struct Sampled {
  async::ManualClock clock;
  std::pair<Sampler, std::shared_ptr<SampleChannel>> pair = new_sampler(clock);
  Sampler& sampler() { return pair.first; }
  SampleChannel& channel() { return *pair.second; }
};

std::vector<uint8_t> i420(uint32_t w, uint32_t h, uint8_t luma) {
  std::vector<uint8_t> p(size_t(w) * h * 3 / 2, 128);
  std::fill_n(p.begin(), size_t(w) * h, luma);
  return p;
}

TEST(TextSampler, NothingIsTakenWhileNotWanted) {
  Sampled s;
  const auto frame = i420(64, 32, 10);
  offer_sample(s.sampler(), frame, 64, 32, 1, 1'000'000);
  EXPECT_EQ(s.channel().version(), 0u);
  EXPECT_FALSE(s.channel().get().has_value());
  EXPECT_FALSE(s.sampler().last_taken().has_value());
}

TEST(TextSampler, TakesOneFrameEvery500Milliseconds) {
  Sampled s;
  s.sampler().wanted->store(true);
  std::vector<uint64_t> taken;
  for (int i = 0; i <= 6; ++i) {
    if (i > 0)
      s.clock.advance(100ms);
    const auto frame = i420(64, 32, uint8_t(i));
    const uint64_t before = s.channel().version();
    offer_sample(s.sampler(), frame, 64, 32, uint64_t(i), 1'000'000);
    if (s.channel().version() != before)
      taken.push_back(uint64_t(i));
  }
  EXPECT_EQ(taken, (std::vector<uint64_t>{0, 5}));
  const auto latest = s.channel().get();
  ASSERT_TRUE(latest.has_value());
  EXPECT_EQ(latest->sample.width, 64u);
  EXPECT_EQ(latest->sample.pixels->size(), 64u * 32u);  // the luma plane only
  EXPECT_EQ(latest->sample.at(3, 3), 5);
}

TEST(TextSampler, TimeIsInMicroseconds) {
  const std::vector<std::tuple<uint64_t, uint64_t, uint64_t>> cases = {
      {2'500'000, 1'000'000, 2'500'000},
      {1'001, 1'000, 1'001'000},
      {UINT64_MAX, 1'000'000, UINT64_MAX}};
  for (auto [ticks, per_second, micros] : cases) {
    Sampled s;
    s.sampler().wanted->store(true);
    const auto frame = i420(2, 2, 0);
    offer_sample(s.sampler(), frame, 2, 2, ticks, per_second);
    ASSERT_TRUE(s.channel().get().has_value());
    EXPECT_EQ(s.channel().get()->sample.time_us, micros) << ticks << " at " << per_second;
  }
}

TEST(TextSampler, GridAveragesEveryFourthPixelOfEveryFourthRow) {
  // 1920 x 1080: 30 x 30 pixels a cell, 8 x 8 of them sampled; a pixel's level is its column
  // within its cell, so the first cell averages 0, 4, ..., 28.
  std::vector<uint8_t> pixels(1920 * 1080);
  for (uint32_t y = 0; y < 1080; ++y)
    for (uint32_t x = 0; x < 1920; ++x)
      pixels[size_t(y) * 1920 + x] = uint8_t(x % 30);
  TextSample wide{std::make_shared<const std::vector<uint8_t>>(std::move(pixels)), 0, 1920, 1080};
  const SampleGrid grid = sample_grid(wide);
  EXPECT_EQ(grid[0], 14);
  EXPECT_EQ(grid[35 * 64 + 63], 14);

  TextSample flat{std::make_shared<const std::vector<uint8_t>>(64 * 36, 200), 0, 64, 36};
  const SampleGrid uniform = sample_grid(flat);
  EXPECT_TRUE(std::all_of(uniform.begin(), uniform.end(), [](uint8_t v) { return v == 200; }));

  // Narrower than the grid: every even column of cells is empty.
  TextSample narrow{std::make_shared<const std::vector<uint8_t>>(32 * 36, 90), 0, 32, 36};
  const SampleGrid thin = sample_grid(narrow);
  for (size_t gx = 0; gx < 64; ++gx)
    EXPECT_EQ(thin[gx], gx % 2 == 0 ? 0 : 90) << gx;
}

}  // namespace
}  // namespace vellora::text
