/*
 * Checks the colour planes that ReadingColour::update makes from a four-byte-a-pixel picture: U
 * and then V, both at full resolution in one buffer. The object keeps its planes between calls, so
 * a result depends on the picture, on the rows said to have changed and on whether an earlier
 * result is still held. Null rows mean the whole picture is made again.
 */
#include "wgc/reading_colour.hpp"

#include <gtest/gtest.h>

namespace vellora::wgc::colour_cases {
namespace {

constexpr uint32_t kWidth = 8;
constexpr uint32_t kHeight = 4;

// One flat colour in B, G, R, alpha order, without padding, so a row is kWidth * 4 = 32 bytes.
std::vector<uint8_t> picture(uint8_t b, uint8_t g, uint8_t r) {
  std::vector<uint8_t> out(size_t(kWidth) * kHeight * 4);
  for (size_t i = 0; i < out.size(); i += 4)
    out[i] = b, out[i + 1] = g, out[i + 2] = r, out[i + 3] = 255;
  return out;
}

uint8_t u_at(const std::vector<uint8_t>& planes, uint32_t x, uint32_t y) {
  return planes[size_t(y) * kWidth + x];
}
// V fills the second half of the buffer. For 8x4 that is 64 bytes in all, so V at (0, 3) is byte
// 32 + 24 = 56. Taking the half from the size keeps this right for other heights.
uint8_t v_at(const std::vector<uint8_t>& planes, uint32_t x, uint32_t y) {
  return planes[planes.size() / 2 + size_t(y) * kWidth + x];
}

TEST(ReadingColour, GreyHasNoColourAndRedAndBlueHaveTheirs) {
  for (ColourSpace space : {ColourSpace::bt709, ColourSpace::bt601}) {
    ReadingColour colour;
    const auto grey = picture(54, 54, 54);
    const auto planes = colour.update(grey.data(), kWidth * 4, kWidth, kHeight, space, nullptr);
    ASSERT_EQ(planes->size(), 2u * kWidth * kHeight);
    EXPECT_NEAR(u_at(*planes, 3, 2), 128, 1);
    EXPECT_NEAR(v_at(*planes, 3, 2), 128, 1);
    const auto red = picture(0, 0, 255);
    const auto reds = colour.update(red.data(), kWidth * 4, kWidth, kHeight, space, nullptr);
    EXPECT_NEAR(v_at(*reds, 0, 0), 240, 1);  // studio range: Cr of full red
    EXPECT_LT(u_at(*reds, 0, 0), 128);
    const auto blue = picture(255, 0, 0);
    EXPECT_NEAR(
        u_at(*colour.update(blue.data(), kWidth * 4, kWidth, kHeight, space, nullptr), 0, 0), 240,
        1);
  }
}

// Only the rows the capture says changed are made again; planes a frame still holds are never
// written.
TEST(ReadingColour, ChangedRowsOnlyAndHeldPlanesStayAsTheyWere) {
  ReadingColour colour;
  const auto grey = picture(54, 54, 54);
  // Only the red byte is raised, which gives a weaker red than (0, 0, 255): its V is about 216 in
  // BT.709, not 240.
  auto red = grey;
  for (uint32_t x = 0; x < kWidth; ++x)
    for (uint32_t y = 0; y < kHeight; ++y)
      red[(size_t(y) * kWidth + x) * 4 + 2] = 255;
  auto first = colour.update(grey.data(), kWidth * 4, kWidth, kHeight, ColourSpace::bt709, nullptr);
  // Half open: rows 2 and 3 are made again, rows 0 and 1 are kept.
  const std::vector<gpu::RowSpan> rows = {{2, 4}};
  auto second = colour.update(red.data(), kWidth * 4, kWidth, kHeight, ColourSpace::bt709, &rows);
  // `first` still holds the grey planes, so the update has to go into another buffer.
  EXPECT_NE(first.get(), second.get());
  EXPECT_NEAR(v_at(*first, 0, 3), 128, 1) << "the held planes were written";
  EXPECT_NEAR(v_at(*second, 0, 1), 128, 1) << "a row outside the changes was made again";
  EXPECT_GT(v_at(*second, 0, 3), 160);
  // Once no frame holds them, the planes are updated where they are.
  const std::vector<uint8_t>* address = second.get();
  first.reset();
  second.reset();
  const auto third =
      colour.update(grey.data(), kWidth * 4, kWidth, kHeight, ColourSpace::bt709, &rows);
  EXPECT_EQ(third.get(), address);
  EXPECT_NEAR(v_at(*third, 0, 3), 128, 1);
  const std::vector<gpu::RowSpan> none;
  // A new size starts afresh whatever changed.
  const auto wide = picture(54, 54, 54);
  // The empty list says nothing changed, but planes of the old height can't be kept. The new ones
  // take 2 * 8 * 2 = 32 bytes.
  const auto resized =
      colour.update(wide.data(), kWidth * 4, kWidth, kHeight - 2, ColourSpace::bt709, &none);
  EXPECT_EQ(resized->size(), 2u * kWidth * (kHeight - 2));
  EXPECT_NEAR(v_at(*resized, 0, 1), 128, 1);
}

}  // namespace
}  // namespace vellora::wgc::colour_cases
