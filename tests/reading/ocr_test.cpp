/*
 * Checks the steps around text recognition: finding the background level and the rows of ink,
 * choosing whether to enlarge, enlarging, and mapping the recognised boxes back to image pixels. A
 * scripted fake stands in for the recogniser, so the images only steer scale and size limits while
 * the words and boxes come from the script. The last tests cover the errors of opening an engine
 * and the numeric helpers for out-of-range values and NaN.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/error.hpp"
#include "platform/ocr/fake.hpp"
#include "reading/ocr/engine.hpp"
#include "reading/ocr/image.hpp"
#include "reading/ocr/numeric.hpp"

namespace vellora::reading {
namespace {

using platform::ocr::FakeRecognizer;
using platform::ocr::Line;
using platform::ocr::Word;
using platform::ocr::WordBox;
using ::testing::ElementsAre;
using Runs = std::vector<std::pair<size_t, size_t>>;

GreyImage image_of(uint32_t w, uint32_t h, std::vector<uint8_t> px) {
  return GreyImage{std::make_shared<const std::vector<uint8_t>>(std::move(px)), 0, w, h};
}

// A white image with dark rows [start, end) for every run given.
GreyImage with_ink_rows(uint32_t w, uint32_t h, const Runs& runs) {
  // One dark pixel in column 1 is enough to ink a row. The width must be at least 2, or that pixel
  // would land in the next row.
  std::vector<uint8_t> px(size_t(w) * h, 255);
  for (auto [a, b] : runs)
    for (size_t y = a; y < b; ++y)
      px[y * w + 1] = 0;
  return image_of(w, h, std::move(px));
}

TEST(Background, MostFrequentLevelHighestOnTies) {
  // In an empty histogram all levels tie at zero, so the highest, 255, wins.
  Histogram h{};
  EXPECT_EQ(histogram_mode(h), 255);
  h[12] = 7;
  h[240] = 7;
  EXPECT_EQ(histogram_mode(h), 240);
  h[12] = 8;
  EXPECT_EQ(histogram_mode(h), 12);
}

TEST(InkRows, RunsOfSixOrMoreRowsBeyondSixtyLevels) {
  // One column of levels per row against a background of 200: 61 levels away is ink, 60 is not.
  const uint8_t bg = 200;
  // The levels go into the second of two columns and the first stays at background, so one
  // differing pixel decides each row.
  auto runs_of = [&](const std::vector<uint8_t>& column) {
    std::vector<uint8_t> px(column.size() * 2, bg);
    for (size_t y = 0; y < column.size(); ++y)
      px[y * 2 + 1] = column[y];
    return ink_row_runs(px.data(), 2, column.size(), bg);
  };
  const uint8_t I = 139, N = 140;  // ink, not ink
  // Rows 0 to 4 are a run of five and are dropped; rows 6 to 11 are six and come back as [6, 12),
  // end exclusive.
  EXPECT_EQ(runs_of({I, I, I, I, I, N, I, I, I, I, I, I, N}), (Runs{{6, 12}}));
  EXPECT_EQ(runs_of({N, 255, 4, 4, 4, 4, 4, 4}), (Runs{{2, 8}}));  // a run reaching the bottom
  EXPECT_EQ(runs_of({N, N, N}), Runs{});
}

TEST(Enlargement, BilinearWithHalvesRoundedUp) {
  EXPECT_THAT(enlarge_twice(std::vector<uint8_t>{77}.data(), 1, 1), ElementsAre(77, 77, 77, 77));
  // One row 0, 160: the inner output pixels blend 3/4 of the near with 1/4 of the far pixel.
  const std::vector<uint8_t> row{0, 160};
  // Between 0 and 160 the blends are 160/4 = 40 and 3*160/4 = 120, while the outer pixels keep the
  // edge values. The single row has no neighbour to blend with and appears twice.
  EXPECT_THAT(enlarge_twice(row.data(), 2, 1), ElementsAre(0, 40, 120, 160, 0, 40, 120, 160));
  // (9*255 + 3*0 + 3*255 + 0 + 8) >> 4 = 191 at the top-left corner of a 2x2 checker.
  const std::vector<uint8_t> checker{255, 0, 0, 255};
  auto out = enlarge_twice(checker.data(), 2, 2);
  ASSERT_EQ(out.size(), 16u);
  EXPECT_EQ(out[0], 255);
  // Output pixel (1, 1) weighs its nearest source pixel 9, the two beside it 3 each and the
  // diagonal one 1, in sixteenths. Here that is (2295 + 0 + 0 + 255 + 8) >> 4 = 159, the 8
  // rounding halves up.
  EXPECT_EQ(out[1 * 4 + 1], (9 * 255 + 3 * 0 + 3 * 0 + 255 + 8) >> 4);
}

TEST(ReadingScale, QuarterHeightOfInkRunsDecides) {
  struct Case {
    Runs runs;
    uint32_t max;
    uint32_t width;
    uint32_t scale;
  };
  // The run heights are sorted and the one a quarter of the way up is compared with 24: 24 rows
  // are read as they are, 23 are enlarged. A low quarter rather than the smallest keeps one short
  // run among four from forcing enlargement. A doubled width equal to the limit still fits.
  const Case cases[] = {
      {{{0, 10}, {20, 50}, {60, 100}}, 4096, 100, 2},              // 10, 30, 40: index 0 -> 10
      {{{0, 30}, {40, 70}, {80, 110}, {120, 130}}, 4096, 100, 1},  // 10, 30, 30, 30: index 1
      {{{0, 24}}, 4096, 100, 1},
      {{{0, 23}}, 4096, 100, 2},
      {{}, 4096, 100, 2},          // nothing inked: enlarged when it fits
      {{{0, 10}}, 4096, 2049, 1},  // doubling would exceed the limit
      {{{0, 10}}, 4096, 2048, 2},
  };
  for (const auto& c : cases) {
    auto image = with_ink_rows(c.width, 140, c.runs);
    EXPECT_EQ(reading_scale(image, c.max), c.scale) << c.runs.size() << " runs, w " << c.width;
  }
}

// The engine owns the recogniser, so `fake` is valid only as long as the returned engine lives.
// Script the answers before calling recognize.
ReadingEngine fake_engine(FakeRecognizer*& fake, uint32_t max = 4096) {
  auto owned = std::make_unique<FakeRecognizer>(max);
  fake = owned.get();
  return ReadingEngine{std::move(owned), max};
}

TEST(Recognize, TooLargeAfterScalingIsRefusedBeforeReading) {
  FakeRecognizer* fake = nullptr;
  auto engine = fake_engine(fake);
  // A blank image would be enlarged if it fitted; doubling 5000 does not, so it stays at its own
  // size, which is still above 4096 and is the size named in the error.
  auto image = image_of(5000, 10, std::vector<uint8_t>(50000, 255));
  try {
    recognize(engine, image);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "5000x10 is larger than text recognition takes");
  }
  EXPECT_TRUE(fake->seen().empty());
}

TEST(Recognize, MapsBoxesBackFromTheEnlargedBitmap) {
  FakeRecognizer* fake = nullptr;
  auto engine = fake_engine(fake);
  // The empty second line shifts "e" from index 2 to index 1 in the result. Heights are halved
  // with halves rounded up: 9 becomes 5 and 3 becomes 2.
  fake->script(std::vector<Line>{
      Line{{Word{"abc", WordBox{9.0f, 3.0f, 21.0f, 9.0f}}, Word{"d", WordBox{-4, -1, 0.4f, 0}}}},
      Line{},
      Line{{Word{"e", WordBox{std::nanf(""), 1e12f, 3, 3}}}},
  });
  auto image = image_of(20, 8, std::vector<uint8_t>(160, 255));  // blank: read at twice the size
  auto lines = recognize(engine, image);
  ASSERT_EQ(fake->seen().size(), 1u);
  EXPECT_EQ(fake->seen()[0].width, 40u);
  EXPECT_EQ(fake->seen()[0].height, 16u);
  ASSERT_EQ(lines.size(), 2u);                                   // the empty line is dropped
  EXPECT_EQ(lines[0][0], (TextWord{"abc", 5, 2, 10, 5}));        // round(9.5/2), round(1.5), 20/2
  EXPECT_EQ(lines[0][1], (TextWord{"d", 0, 0, 1, 1}));           // negative and empty boxes clamp
  EXPECT_EQ(lines[1][0], (TextWord{"e", 0, UINT32_MAX, 1, 2}));  // NaN 0, huge saturates
}

TEST(Recognize, LargeTextIsReadAtItsOwnSize) {
  FakeRecognizer* fake = nullptr;
  auto engine = fake_engine(fake);
  fake->script(std::vector<Line>{Line{{Word{"x", WordBox{2.5f, 1.0f, 0.4f, 30.0f}}}}});
  // The ink run is 30 rows high, above the limit of 24, so the scale is 1 and boxes are only
  // rounded: 2.5 becomes 3, and a width of 0.4 is raised to 1.
  auto lines = recognize(engine, with_ink_rows(50, 40, {{2, 32}}));
  ASSERT_EQ(fake->seen().size(), 1u);
  EXPECT_EQ(fake->seen()[0].width, 50u);
  EXPECT_EQ(lines[0][0], (TextWord{"x", 3, 1, 1, 30}));
}

TEST(Recognize, PlatformErrorsPassUnchanged) {
  FakeRecognizer* fake = nullptr;
  auto engine = fake_engine(fake);
  fake->script(Error("Tesseract failed to read the image"));
  try {
    recognize(engine, image_of(4, 4, std::vector<uint8_t>(16, 0)));
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "Tesseract failed to read the image");
  }
}

TEST(NewEngine, NoLanguageAndOpenFailuresGiveTheFixedSentence) {
  try {
    // A null recogniser means no language was found, and the error carries just the fixed
    // sentence.
    new_ocr_engine([] { return std::unique_ptr<platform::ocr::Recognizer>(); });
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "Tesseract has no text recognition for any of this user's languages");
  }
  try {
    new_ocr_engine([]() -> std::unique_ptr<platform::ocr::Recognizer> {
      throw Error("Tesseract could not load the language data deu");
    });
    FAIL();
  } catch (const Error& e) {
    // When opening throws, the fixed sentence comes first and the original error is kept behind it
    // as the cause.
    EXPECT_THAT(e.links(),
                ElementsAre(kNoLanguageText, "Tesseract could not load the language data deu"));
  }
  auto engine = new_ocr_engine([] { return std::make_unique<FakeRecognizer>(1234); });
  EXPECT_EQ(engine.max_dimension, 1234u);
}

TEST(Numeric, SaturatingConversionsAndTotalOrder) {
  EXPECT_EQ(saturate_u32(std::nan("")), 0u);
  EXPECT_EQ(saturate_u32(-3.5), 0u);
  // The fraction is cut off, not rounded, so this still fits; the next whole number is the first
  // to saturate.
  EXPECT_EQ(saturate_u32(4294967295.9), 4294967295u);
  EXPECT_EQ(saturate_u32(4294967296.0), 4294967295u);
  EXPECT_EQ(saturate_u32(std::numeric_limits<double>::infinity()), 4294967295u);
  EXPECT_EQ(saturate_u64(1e30), UINT64_MAX);
  EXPECT_EQ(saturate_u64(7.99), 7u);

  // Plain < cannot order NaN and treats both zeros as equal, so the expected order goes by sign as
  // well: negative NaN, -1, -0, +0, 3, positive NaN.
  std::vector<double> v{3.0, std::nan(""), -0.0, 0.0, -1.0, -std::nan("")};
  sort_total(v);
  EXPECT_TRUE(std::isnan(v[0]) && std::signbit(v[0]));
  EXPECT_EQ(v[1], -1.0);
  EXPECT_TRUE(v[2] == 0.0 && std::signbit(v[2]));
  EXPECT_TRUE(v[3] == 0.0 && !std::signbit(v[3]));
  EXPECT_EQ(v[4], 3.0);
  EXPECT_TRUE(std::isnan(v[5]));
  // With an even count the upper of the two middle values is taken: of 1, 2, 3, 4 it is 3, with no
  // averaging.
  EXPECT_EQ(upper_median({4.0, 1.0, 3.0, 2.0}), 3.0);
}

}  // namespace
}  // namespace vellora::reading
