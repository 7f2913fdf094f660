/*
 * Checks the arithmetic that picks the sizes a screen is offered in, sets a bitrate for each and
 * divides a bandwidth budget among them. Table rows pair inputs with exact results, and a failing
 * row prints its size or description. The 1920x1080 and 1280x720 bitrates from the second table
 * return as weights and ceilings in the budget cases.
 */
#include "stream/screen_renditions.hpp"

#include <gtest/gtest.h>

namespace vellora::stream {
namespace {

// The rows fit one rule: the screen's own size comes first, then heights 1080 and 720 where the
// screen is at least 1.15 times as tall. 1242 is exactly 1.15 x 1080 and gets that step, 1240 does
// not. Widths keep the aspect ratio and round down to even: 2204 x 720 / 1240 is 1279.7, giving
// 1278.
TEST(RenditionLadder, SizesFollowTheScreen) {
  struct Case {
    uint32_t width, height;
    std::vector<RenditionSize> ladder;
  } cases[] = {
      {3840, 2160, {{3840, 2160}, {1920, 1080}, {1280, 720}}},
      {2560, 1440, {{2560, 1440}, {1920, 1080}, {1280, 720}}},
      {1920, 1200, {{1920, 1200}, {1152, 720}}},
      {1920, 1080, {{1920, 1080}, {1280, 720}}},
      {1600, 900, {{1600, 900}, {1280, 720}}},
      {1366, 768, {{1366, 768}}},
      {1280, 720, {{1280, 720}}},
      {2208, 1242, {{2208, 1242}, {1920, 1080}, {1280, 720}}},
      {2204, 1240, {{2204, 1240}, {1278, 720}}},
      {1472, 828, {{1472, 828}, {1280, 720}}},
      {1468, 826, {{1468, 826}}},
      {1366, 1080, {{1366, 1080}, {910, 720}}},
      {1370, 1080, {{1370, 1080}, {912, 720}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rendition_ladder(c.width, c.height), c.ladder) << c.width << "x" << c.height;
  }
}

TEST(RenditionBitrate, PixelsTimesFifteenEighthsWithAFloor) {
  struct Case {
    uint32_t width, height;
    uint64_t bitrate;
  } cases[] = {{1920, 1080, 3'888'000}, {1280, 720, 1'728'000}, {2560, 1440, 6'912'000},
               {640, 480, 576'000},     {320, 240, 300'000},    {640, 360, 432'000},
               {400, 300, 300'000}};
  for (const auto& c : cases) {
    EXPECT_EQ(rendition_bitrate(c.width, c.height), c.bitrate) << c.width << "x" << c.height;
  }
}

TEST(ShareBudget, SplitsSeventyPercentByWeight) {
  using Out = std::vector<std::optional<uint64_t>>;
  // A slot holds whether its encoder is open, its full bitrate, which is both weight and ceiling,
  // and its current bitrate. In the first case 70% of 10'000'000 over two watched screens is
  // 3'500'000, and hd takes 3'888 / 5'616 of that, 2'423'076.
  const BudgetSlot hd{true, 3'888'000, 3'888'000};
  const BudgetSlot sd{true, 1'728'000, 1'728'000};
  struct Case {
    const char* what;
    uint64_t budget, watched;
    std::vector<BudgetSlot> slots;
    Out out;
  } cases[] = {
      {"two screens watched, both renditions open",
       10'000'000,
       2,
       {hd, sd},
       {2'423'076, 1'076'923}},
      {"a share under the floor gets the floor", 400'000, 1, {hd}, {300'000}},
      {"never above the settings", 100'000'000, 1, {hd, sd}, {std::nullopt, std::nullopt}},
      {"changes under a tenth send nothing",
       5'400'000,
       1,
       {BudgetSlot{true, 3'888'000, 3'700'000}},
       {std::nullopt}},
      {"no encoder open: nothing", 1'000'000, 1, {BudgetSlot{false, 3'888'000, 0}}, {std::nullopt}},
      {"no screen watched counts as one",
       1'000'000,
       0,
       {BudgetSlot{true, 3'888'000, 3'888'000}},
       {700'000}},
      {"closed renditions take no share",
       2'000'000,
       1,
       {BudgetSlot{false, 3'888'000, 3'888'000}, sd},
       {std::nullopt, 1'400'000}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(share_budget(c.budget, c.watched, c.slots), c.out) << c.what;
  }
}

TEST(ShareBudget, AHugeBudgetSaturatesInsteadOfOverflowing) {
  // The current bitrate starts far below the ceiling, so reaching 3'888'000 counts as a change and
  // must be returned.
  const auto out = share_budget(UINT64_MAX, 1, {BudgetSlot{true, 3'888'000, 300'000}});
  EXPECT_EQ(out[0], 3'888'000u);
}

}  // namespace
}  // namespace vellora::stream
