// Converting only what a capture reports as changed, over the frame of the picture before.
#include "gpu/changed_rows.hpp"

#include <gtest/gtest.h>

#include <random>

#include "gpu/converter.hpp"

namespace vellora::gpu {
namespace {

// Rects are x, y, width, height; a row span is its first row and the row after its last.
struct SpanCase {
  const char* name;
  std::vector<PhysicalRect> changed;
  std::vector<RowSpan> rows;
};

class ChangedRowPairs : public ::testing::TestWithParam<SpanCase> {};

TEST_P(ChangedRowPairs, CoverWholeRowPairsOfTheFrameInOrder) {
  // The frame is 64 x 32, so rows from 32 on and columns from 64 on lie outside it.
  EXPECT_EQ(changed_row_pairs(GetParam().changed, 64, 32), GetParam().rows);
}

// Rows 5 and 6 lie in the pairs 4-5 and 6-7, hence 4 to 8. In the merging case the parts widen to
// 10-14, 2-6 and 6-10, which touch and become 2 to 14 whatever their order. A part starting at row
// -3 with height 6 ends before row 3, which widens to 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChangedRowPairs,
    ::testing::Values(
        SpanCase{"OddRowsWidenToTheirPairs", {{3, 5, 10, 2}}, {{4, 8}}},
        SpanCase{
            "OverlappingAndTouchingMerge", {{0, 10, 1, 4}, {0, 2, 1, 3}, {9, 6, 2, 3}}, {{2, 14}}},
        SpanCase{"ApartStayApartAndSorted", {{0, 20, 64, 2}, {0, 0, 64, 1}}, {{0, 2}, {20, 22}}},
        SpanCase{"ClippedToTheFrame", {{-5, -3, 20, 6}, {60, 30, 20, 20}}, {{0, 4}, {30, 32}}},
        // The odd last column and row of a 65 x 33 picture, and empty parts, reach no row.
        SpanCase{"OutsideOrEmptyReachNone", {{64, 0, 1, 33}, {0, 32, 65, 1}, {5, 5, 0, 3}}, {}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The same seed gives the same pixels, so a failing case can be repeated. Alpha is forced to 255.
std::vector<uint32_t> noise(uint32_t width, uint32_t height, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint32_t> pixels(size_t{width} * height);
  for (uint32_t& p : pixels) {
    p = random() | 0xff000000u;
  }
  return pixels;
}

// Points into the vector without owning it, so the pixels have to outlive the view.
BgraView view(const std::vector<uint32_t>& pixels, uint32_t width, uint32_t height) {
  return BgraView{reinterpret_cast<const uint8_t*>(pixels.data()), width * 4, width, height};
}

struct OverCase {
  const char* name;
  PhysicalRect painted;  // where the new picture differs from the one before
  std::vector<PhysicalRect> reported;
  bool told;  // whether what was reported covers what was painted
};

class ConvertOver : public ::testing::TestWithParam<OverCase> {};

// An odd-sized picture, as a capture item can be, converted to its even size.
TEST_P(ConvertOver, EqualsAWholeConversionWhereTheChangesAreReported) {
  // The converter is made for 96 x 60, so the last column and row of the picture are never
  // converted.
  constexpr uint32_t kWidth = 97, kHeight = 61;
  auto converter = make_cpu_converter(kWidth - 1, kHeight - 1);
  const std::vector<uint32_t> first = noise(kWidth, kHeight, 1);
  const capture::CapturedFrame before = convert_frame(*converter, view(first, kWidth, kHeight));

  // The second picture equals the first outside the painted part, where it takes noise of another
  // seed.
  std::vector<uint32_t> second = first;
  const std::vector<uint32_t> fresh = noise(kWidth, kHeight, 2);
  const PhysicalRect& p = GetParam().painted;
  for (int32_t y = p.y; y < p.bottom(); ++y) {
    for (int32_t x = p.x; x < p.right(); ++x) {
      second[size_t(y) * kWidth + size_t(x)] = fresh[size_t(y) * kWidth + size_t(x)];
    }
  }
  BgraView picture = view(second, kWidth, kHeight);
  picture.changed = GetParam().reported;
  // A copy, because convert_frame is handed a pointer to it and the untouched frame is still
  // compared below.
  capture::CapturedFrame base = before;
  const capture::CapturedFrame over = convert_frame(*converter, picture, &base);
  const capture::CapturedFrame whole = convert_frame(*converter, view(second, kWidth, kHeight));
  EXPECT_EQ(over.width, whole.width);
  EXPECT_EQ(over.colour_space, whole.colour_space);
  EXPECT_FALSE(over.captured_at.has_value());
  if (GetParam().told) {
    EXPECT_TRUE(over.pixels == whole.pixels);
  } else {
    // Nothing but the reports is read: a change left out of them stays as it was.
    EXPECT_TRUE(over.pixels == before.pixels);
  }
}

// In TwoPartsApart the first two reports meet at row 23 and cover the painted rows 3 to 43; the
// third names unchanged pixels, which convert to the same values. NothingReported paints nothing
// either, so the old frame is already right. In the last case rows 20 to 30 change but only 40 to
// 42 are reported, so the result equals the old frame.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConvertOver,
    ::testing::Values(OverCase{"OneOddRow", {10, 7, 30, 1}, {{10, 7, 30, 1}}, true},
                      OverCase{"TheLastRows", {0, 55, 96, 5}, {{0, 55, 96, 5}}, true},
                      OverCase{"TwoPartsApart",
                               {5, 3, 80, 40},
                               {{5, 3, 80, 20}, {5, 23, 80, 20}, {0, 50, 4, 4}},
                               true},
                      OverCase{"PartsReachingOutside", {0, 0, 97, 61}, {{-8, -8, 200, 200}}, true},
                      OverCase{"NothingReported", {}, {}, true},
                      OverCase{"AChangeNotReported", {20, 20, 10, 10}, {{0, 40, 96, 2}}, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ConvertOver, AFrameBeforeOfAnotherSizeIsNotBuiltOn) {
  auto converter = make_cpu_converter(16, 8);
  const std::vector<uint32_t> pixels = noise(16, 8, 3);
  const capture::CapturedFrame whole = convert_frame(*converter, view(pixels, 16, 8));
  capture::CapturedFrame other = convert_frame(*make_cpu_converter(8, 8), view(pixels, 16, 8));
  BgraView picture = view(pixels, 16, 8);
  // An empty report would normally mean that the old frame can be kept. As that frame is 8 x 8 and
  // not 16 x 8, the whole picture has to be converted instead.
  const std::vector<PhysicalRect> nothing;
  picture.changed = nothing;
  EXPECT_TRUE(convert_frame(*converter, picture, &other).pixels == whole.pixels);
  EXPECT_EQ(other.width, 8u);  // left as it was
  capture::CapturedFrame base = whole;
  // The base now has the right size and nothing changed, yet a picture without pixels is still
  // refused.
  EXPECT_THROW(convert_frame(*converter, BgraView{nullptr, 64, 16, 8, nothing}, &base), Error);
}

}  // namespace
}  // namespace vellora::gpu
