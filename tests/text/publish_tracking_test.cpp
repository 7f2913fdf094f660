// Change tracking of the text track: scrolls, staleness, busy tiles and taking a reading in.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "text/publish/tracking.hpp"

namespace vellora::text {
namespace {

using namespace std::chrono_literals;

TextSample sample_of(std::vector<uint8_t> pixels, uint32_t w, uint32_t h) {
  return TextSample{std::make_shared<const std::vector<uint8_t>>(std::move(pixels)), 0, w, h};
}

// A row that no other row repeats, across its whole width: its number in every pair of bytes,
// the high byte mixed with the column so that no row is one grey level.
void unique_row(std::vector<uint8_t>& image, uint32_t w, uint32_t y, uint32_t tag) {
  uint8_t* row = image.data() + size_t(y) * w;
  for (uint32_t x = 0; x < w; ++x)
    row[x] = x % 2 == 0 ? uint8_t(tag & 0xFF) : uint8_t((tag >> 8) ^ x);
}

reading::TextWord word(uint32_t x, uint32_t y, uint32_t w, uint32_t h, std::string text = "w") {
  return reading::TextWord{std::move(text), x, y, w, h};
}

TEST(TextTracking, ANewBaselineIsBlankAndEveryTileDiffersFromIt) {
  const auto sample = sample_of(std::vector<uint8_t>(70 * 40, 9), 70, 40);
  const auto baseline = new_baseline(sample, {});
  EXPECT_EQ(baseline.grid.columns, 3u);
  EXPECT_EQ(baseline.grid.rows, 2u);
  EXPECT_EQ(baseline.base, std::vector<uint8_t>(70 * 40, 0));
  EXPECT_EQ(baseline.churn, std::vector<uint8_t>(6, 0));
  EXPECT_TRUE(baseline.lines.empty() && baseline.reference_grid.empty());
  EXPECT_EQ(tiles_changed_from_base(baseline, sample), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
}

TEST(TextTracking, AScrolledAreaMovesItsImageAndWordsInsteadOfBeingRead) {
  constexpr uint32_t W = 128, H = 384, top = 32, rows = 320;
  std::vector<uint8_t> before(W * H, 0), after(W * H, 0);
  for (uint32_t y = 0; y < H; ++y)
    unique_row(before, W, y, y);
  after = before;
  for (uint32_t y = top; y < top + rows; ++y) {
    if (y + 40 < top + rows)
      std::copy_n(before.begin() + (y + 40) * W, W, after.begin() + y * W);
    else
      unique_row(after, W, y, 1000 + y);  // newly uncovered text
  }
  auto baseline = new_baseline(sample_of(before, W, H), {});
  baseline.base = before;
  baseline.lines = {{word(10, top + 20, 30, 18, "gone"), word(60, top + 20, 30, 18, "gone")},
                    {word(10, 200, 30, 18, "moved")},
                    {word(10, 5, 30, 10, "outside")}};
  const auto sample = sample_of(after, W, H);
  const auto changed = tiles_changed_from_base(baseline, sample);

  const auto scroll = detect_scroll(baseline, sample, changed);
  ASSERT_TRUE(scroll);
  EXPECT_EQ(*scroll, (Scroll{Rect{0, top, W, rows}, -40}));

  apply_scroll(baseline, *scroll);
  ASSERT_EQ(baseline.lines.size(), 2u);
  EXPECT_EQ(baseline.lines[0], (reading::TextLine{word(10, 160, 30, 18, "moved")}));
  EXPECT_EQ(baseline.lines[1], (reading::TextLine{word(10, 5, 30, 10, "outside")}));
  // Only the two tile rows holding the 40 newly uncovered rows are left to read.
  EXPECT_EQ(tiles_changed_from_base(baseline, sample),
            (std::vector<uint32_t>{36, 37, 38, 39, 40, 41, 42, 43}));
}

TEST(TextTracking, ScrollVotes) {
  // One tile column, 128 rows (or 127): `moved` rows show the base row 5 below them, `unmoved`
  // rows their own, `fresh` rows something new; the rest are blank and do not take part.
  struct Case {
    uint32_t height, unmoved, moved, fresh;
    bool scroll;
  };
  const std::vector<Case> cases = {
      {128, 0, 64, 64, true},                            // 2 x votes = counted
      {128, 0, 63, 65, false},                           // 2 x votes < counted
      {128, 10, 30, 0, true},                            // three times the votes of standing still
      {128, 10, 29, 0, false}, {127, 0, 100, 0, false},  // too low to be looked at
  };
  for (const auto& c : cases) {
    const uint32_t W = 32, H = c.height;
    std::vector<uint8_t> before(W * H, 50), after(W * H, 50);
    for (uint32_t y = 0; y < H; ++y)
      unique_row(before, W, y, y + 1);
    uint32_t y = 0;
    for (uint32_t k = 0; k < c.unmoved; ++k, ++y)
      std::copy_n(before.begin() + y * W, W, after.begin() + y * W);
    for (uint32_t k = 0; k < c.moved; ++k, ++y)
      std::copy_n(before.begin() + (y + 5) * W, W, after.begin() + y * W);
    for (uint32_t k = 0; k < c.fresh; ++k, ++y)
      unique_row(after, W, y, 5000 + y);
    auto baseline = new_baseline(sample_of(before, W, H), {});
    baseline.base = before;
    const auto sample = sample_of(after, W, H);
    const auto scroll = detect_scroll(baseline, sample, {0, 1, 2, 3});
    EXPECT_EQ(scroll.has_value(), c.scroll)
        << c.height << " " << c.unmoved << " " << c.moved << " " << c.fresh;
    if (scroll && c.scroll) {
      EXPECT_EQ(scroll->offset, -5);
    }
  }
}

TEST(TextTracking, RowsRepeatedMoreThan16TimesDoNotVote) {
  for (const uint32_t repeats : {16u, 17u}) {
    const uint32_t W = 32, H = 128;
    std::vector<uint8_t> before(W * H, 50), after(W * H, 50);
    for (uint32_t y = 0; y < repeats; ++y)
      unique_row(before, W, 100 + y, 7);
    unique_row(after, W, 0, 7);
    auto baseline = new_baseline(sample_of(before, W, H), {});
    baseline.base = before;
    const auto scroll = detect_scroll(baseline, sample_of(after, W, H), {0, 1, 2, 3});
    EXPECT_EQ(scroll.has_value(), repeats == 16) << repeats;
  }
}

TEST(TextTracking, Staleness) {
  const std::vector<uint8_t> a(2304, 100);
  const auto with = [&](size_t cells, int by) {
    auto b = a;
    for (size_t k = 0; k < cells; ++k)
      b[k * 7] = uint8_t(100 + by);
    return b;
  };
  EXPECT_TRUE(is_stale({}, a));
  EXPECT_FALSE(is_stale({}, {}));
  EXPECT_FALSE(is_stale(a, with(12, 150)));
  EXPECT_TRUE(is_stale(a, with(13, 7)));
  EXPECT_FALSE(is_stale(a, with(13, 6)));
  EXPECT_TRUE(is_stale(a, with(13, -7)));
}

TEST(TextTracking, ATileThatKeepsChangingIsHeldBackUntilItsTurn) {
  constexpr uint32_t W = 64, H = 32;  // tiles 0 and 1
  auto frame = [&](uint8_t left, uint8_t right) {
    std::vector<uint8_t> p(W * H);
    for (uint32_t y = 0; y < H; ++y)
      for (uint32_t x = 0; x < W; ++x)
        p[y * W + x] = x < 32 ? left : right;
    return sample_of(std::move(p), W, H);
  };
  const async::TimePoint t0{};
  auto baseline = new_baseline(frame(0, 0), t0);
  // Tile 0 changes in every pass, tile 1 only in the fourth and sixth.
  for (uint8_t pass = 1; pass <= 4; ++pass)
    track_churn(baseline, frame(pass, pass == 4 ? 9 : 0), {0, 1});
  EXPECT_EQ(baseline.churn, (std::vector<uint8_t>{4, 1}));

  baseline.lines = {{word(5, 5, 10, 10, "busy"), word(40, 5, 10, 10, "calm")}};
  auto split = split_busy(baseline, {0, 1}, t0 + 2999ms);
  EXPECT_EQ(split.read, (std::vector<uint32_t>{1}));
  EXPECT_EQ(split.deferred, (std::vector<uint32_t>{0}));
  EXPECT_EQ(baseline.busy_read_at, t0);
  drop_deferred_words(baseline, split.deferred);
  EXPECT_EQ(baseline.lines, (std::vector<reading::TextLine>{{word(40, 5, 10, 10, "calm")}}));

  // Three seconds on, busy tiles are let in once, and the clock of their turn starts again.
  split = split_busy(baseline, {1}, t0 + 3s);
  EXPECT_EQ(split.read, (std::vector<uint32_t>{1}));
  EXPECT_EQ(baseline.busy_read_at, t0) << "no busy tile changed, so the turn is not used up";
  split = split_busy(baseline, {0, 1}, t0 + 3s);
  EXPECT_EQ(split.read, (std::vector<uint32_t>{0, 1}));
  EXPECT_TRUE(split.deferred.empty());
  EXPECT_EQ(baseline.busy_read_at, t0 + 3s);

  // Showing what it showed in the previous sample (still unlike the base) calms it at once.
  track_churn(baseline, frame(4, 9), {0, 1});
  EXPECT_EQ(baseline.churn, (std::vector<uint8_t>{0, 0}));
  split = split_busy(baseline, {0}, t0 + 4s);
  EXPECT_EQ(split.read, (std::vector<uint32_t>{0}));
}

TEST(TextTracking, AReadingReplacesTheWordsOfItsRegions) {
  constexpr uint32_t W = 64, H = 64;
  std::vector<uint8_t> pixels(W * H);
  for (size_t k = 0; k < pixels.size(); ++k)
    pixels[k] = uint8_t(k % 200 + 1);
  const auto sample = sample_of(pixels, W, H);
  auto baseline = new_baseline(sample, {});
  baseline.lines = {{word(2, 2, 10, 8, "old"), word(40, 2, 10, 8, "kept")}};
  const std::vector<Rect> regions = {Rect{0, 0, 32, 16}};
  accept_reading(baseline, sample, regions, {{word(2, 2, 12, 8, "new")}});

  EXPECT_EQ(
      baseline.lines,
      (std::vector<reading::TextLine>{{word(2, 2, 12, 8, "new"), word(40, 2, 10, 8, "kept")}}));
  for (uint32_t y = 0; y < H; ++y)
    for (uint32_t x = 0; x < W; ++x)
      ASSERT_EQ(baseline.base[y * W + x], (x < 32 && y < 16) ? pixels[y * W + x] : 0)
          << x << "," << y;
}

}  // namespace
}  // namespace vellora::text
