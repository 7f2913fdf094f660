// Reading a region for redaction: the secrets' boxes and masked words in frame coordinates, and
// boxes widened over the ink beside them.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/error.hpp"
#include "platform/ocr/fake.hpp"
#include "redact/mask.hpp"
#include "redact/reading/reading.hpp"

namespace vellora::redact {
namespace {

using platform::ocr::FakeRecognizer;
using platform::ocr::Line;
using platform::ocr::Word;
using platform::ocr::WordBox;

TEST(WidenOverInk, BridgesGapsOfInkAndStaysInTheImage) {
  // 60 x 10, background 255; ink columns at 10, 13 and 30..31; rows 0..9. With a box 10 rows
  // tall the gap is floor(0.6 x 5) = 3 columns.
  std::vector<uint8_t> pixels(60 * 10, 255);
  for (uint32_t y = 0; y < 10; ++y)
    for (uint32_t x : {10u, 13u, 30u, 31u, 58u})
      pixels[y * 60 + x] = 0;
  reading::GreyImage image{std::make_shared<const std::vector<uint8_t>>(pixels), 0, 60, 10};
  const std::vector<std::pair<Rect, Rect>> cases = {
      {{14, 0, 4, 10}, {10, 0, 8, 10}},    // 13 is next to it, 10 two blank columns further
      {{20, 0, 6, 10}, {20, 0, 6, 10}},    // 4 blank columns before 30: not bridged
      {{0, 0, 4, 10}, {0, 0, 4, 10}},      // at the left edge
      {{50, 0, 20, 10}, {50, 0, 10, 10}},  // past the right edge: clipped
      {{26, 0, 2, 10}, {26, 0, 6, 10}},    // 30..31 after 2 blank columns
  };
  for (const auto& [box, widened] : cases)
    EXPECT_EQ(widen_over_ink(image, 255, box), widened) << box.x << "+" << box.w;
}

// A column of ink running from above a box to below it is a window's edge or the desktop beyond
// it, never a glyph of the box's line: widening stops before it, and a box reaching over it is cut
// back to its own side.
TEST(WidenOverInk, StopsAtAWindowsEdge) {
  // 80 x 20, background 255; a glyph at columns 40..41 on rows 5..14, a window's edge at 50 and
  // the dark desktop from 70 on, top to bottom.
  std::vector<uint8_t> pixels(80 * 20, 255);
  for (uint32_t y = 0; y < 20; ++y)
    for (uint32_t x = 0; x < 80; ++x)
      if (x == 50 || x >= 70 || ((x == 40 || x == 41) && y >= 5 && y < 15))
        pixels[y * 80 + x] = 0;
  reading::GreyImage image{std::make_shared<const std::vector<uint8_t>>(pixels), 0, 80, 20};
  const std::vector<std::pair<Rect, Rect>> cases = {
      {{30, 5, 8, 10}, {30, 5, 12, 10}},   // the glyph taken in, the edge not
      {{44, 5, 4, 10}, {40, 5, 8, 10}},    // from inside: left over the glyph, never right over 50
      {{30, 5, 30, 10}, {30, 5, 20, 10}},  // over the edge: cut back before it
      {{55, 5, 10, 10}, {55, 5, 10, 10}},  // between the edge and the desktop
  };
  for (const auto& [box, widened] : cases)
    EXPECT_EQ(widen_over_ink(image, 255, box), widened) << box.x << "+" << box.w;
}

// A line without spaces (a key name glued to its value) is ink from end to end: widening takes
// in about a glyph beyond the box, never the key name.
TEST(WidenOverInk, TakesInAGlyphNotTheRestOfTheLine) {
  // 200 x 10: glyphs 6 columns wide, 2 apart, from column 0 to 199, rows 0..9.
  std::vector<uint8_t> pixels(200 * 10, 255);
  for (uint32_t y = 0; y < 10; ++y)
    for (uint32_t x = 0; x < 200; ++x)
      if (x % 8 < 6)
        pixels[y * 200 + x] = 0;
  reading::GreyImage image{std::make_shared<const std::vector<uint8_t>>(pixels), 0, 200, 10};
  const std::vector<std::pair<Rect, Rect>> cases = {
      {{100, 0, 40, 10}, {96, 0, 50, 10}},  // 6 columns either way at most (0.6 x 10)
      {{2, 0, 20, 10}, {0, 0, 28, 10}},
  };
  for (const auto& [box, widened] : cases)
    EXPECT_EQ(widen_over_ink(image, 255, box), widened) << box.x << "+" << box.w;
}

// The recogniser stretches a long word's box over the lines above and below at times: the box
// drawn for it keeps to the rows of its own line of ink.
TEST(ReadForRedaction, AStretchedWordsBoxKeepsToItsLine) {
  constexpr uint32_t FW = 300, FH = 80;
  std::vector<uint8_t> pixels(size_t(FW) * FH * 3 / 2, 128);
  std::fill_n(pixels.begin(), size_t(FW) * FH, 230);
  // Three lines of glyph-like stripes: rows 10..21, 30..41 (the token's) and 50..61.
  for (uint32_t top : {10u, 30u, 50u})
    for (uint32_t y = top; y < top + 12; ++y)
      for (uint32_t x = 20; x < 200; x += 2)
        pixels[size_t(y) * FW + x] = 20;
  auto owned = std::make_unique<FakeRecognizer>(4096);
  FakeRecognizer* fake = owned.get();
  reading::ReadingEngine engine{std::move(owned), 4096};
  // Twice the size: the token's word read over rows 22..54, a normal word on the line below.
  fake->script(std::vector<Line>{
      Line{{Word{"ghp_R4nd0mT0k3nV4lu3Xq9Lm2Pz8Wk5Ht7Jc3Nb6", WordBox{40, 44, 360, 64}}}},
      Line{{Word{"plain", WordBox{40, 100, 60, 24}}}},
      Line{{Word{"words", WordBox{240, 100, 60, 24}}}}});
  FrameCopy frame{std::make_shared<const std::vector<uint8_t>>(pixels), FW, FH};
  const RedactionReading reading = read_for_redaction(engine, frame, Rect{0, 0, FW, FH});
  ASSERT_FALSE(reading.rects.empty());
  for (const Rect& box : reading.rects) {
    EXPECT_GE(box.y, 22u) << "the line above stays readable";
    EXPECT_LE(box.y, 30u);
    EXPECT_GE(box.y + box.h, 42u) << "the token's line is covered";
    EXPECT_LE(box.y + box.h, 50u) << "the line below stays readable";
  }
}

TEST(ReadForRedaction, MasksSecretsAndAnswersInFrameCoordinates) {
  auto owned = std::make_unique<FakeRecognizer>(4096);
  FakeRecognizer* fake = owned.get();
  reading::ReadingEngine engine{std::move(owned), 4096};
  // A plain region is read at twice its size: the recogniser's box is halved back.
  fake->script(std::vector<Line>{Line{{Word{"password=Zq8vL2pW9xK4", WordBox{20, 10, 210, 20}}}}});
  FrameCopy frame{std::make_shared<const std::vector<uint8_t>>(200 * 40 * 3 / 2, 230), 200, 40};

  RedactionReading reading = read_for_redaction(engine, frame, Rect{20, 10, 160, 20});
  ASSERT_EQ(reading.lines.size(), 1u);
  ASSERT_EQ(reading.lines[0].size(), 1u);
  const auto& word = reading.lines[0][0];
  EXPECT_EQ(word.text, "password=" + std::string(kMask));
  EXPECT_EQ(word.x, 30u);
  EXPECT_EQ(word.y, 15u);
  ASSERT_EQ(reading.rects.size(), 1u);
  const Rect box = reading.rects[0];
  EXPECT_GT(box.x, 30u + 30u) << "the key name stays readable";
  EXPECT_GE(box.x + box.w, 30u + 105u) << "the value is covered to its end";
  EXPECT_LE(box.y, 15u);

  fake->script(Error("Tesseract failed to read the image"));
  EXPECT_THROW(read_for_redaction(engine, frame, Rect{20, 10, 160, 20}), Error);
  EXPECT_THROW(read_for_redaction(engine, frame, Rect{100, 10, 160, 20}), Error);
}

// A token's word box reaches below its line (an underscore, descenders), and the box around it
// another quarter of its height: where the next line lies closer than that, the box stops at
// its top, so that its words stay readable and published; otherwise it keeps its margin.
TEST(ReadForRedaction, ASecretsBoxStopsAtTheNextLineAndStillCoversItsWord) {
  const std::string token = "ghp_R4nd0mT0k3nV4lu3Xq9Lm2Pz8Wk5Ht7Jc3Nb6";
  // The next line's top, in the region (the recogniser sees twice the size). The token's word
  // takes rows 18..51, and its margin reaches row 59.
  for (const float next_top : {57.0f, 53.0f, 70.0f}) {
    auto owned = std::make_unique<FakeRecognizer>(4096);
    FakeRecognizer* fake = owned.get();
    reading::ReadingEngine engine{std::move(owned), 4096};
    fake->script(std::vector<Line>{
        Line{{Word{"token", WordBox{10, 40, 100, 46}}, Word{token, WordBox{130, 36, 600, 66}}}},
        Line{{Word{"after", WordBox{10, 2 * next_top, 100, 46}},
              Word{"LIMA", WordBox{130, 2 * next_top + 2, 80, 44}}}}});
    FrameCopy frame{std::make_shared<const std::vector<uint8_t>>(400 * 100 * 3 / 2, 230), 400, 100};
    RedactionReading reading = read_for_redaction(engine, frame, Rect{0, 0, 400, 100});
    ASSERT_EQ(reading.rects.size(), 1u) << next_top;
    ASSERT_EQ(reading.lines.size(), 2u);
    EXPECT_EQ(reading.lines[1].back().text, "LIMA");
    // The word below the box (the key name before it lies beside the box, not under it).
    const uint32_t next = reading.lines[1].back().y;
    const Rect box = reading.rects[0];
    EXPECT_LE(box.y, 18u) << next_top;
    EXPECT_EQ(box.y + box.h, std::min(next, 59u)) << next_top;
  }
}

// The same above: a prompt whose foot reaches into the margin over a token keeps its glyphs
// whole; one further up leaves the margin as it is.
TEST(ReadForRedaction, ASecretsBoxStartsBelowTheLineAbove) {
  const std::string token = "ghp_R4nd0mT0k3nV4lu3Xq9Lm2Pz8Wk5Ht7Jc3Nb6";
  // The token's word takes rows 18..51 and its margin starts at row 9.
  for (const float above_foot : {14.0f, 17.0f, 5.0f}) {
    auto owned = std::make_unique<FakeRecognizer>(4096);
    FakeRecognizer* fake = owned.get();
    reading::ReadingEngine engine{std::move(owned), 4096};
    fake->script(std::vector<Line>{
        Line{{Word{"dev@box:~$", WordBox{10, 0, 200, 2 * above_foot}},
              Word{"cat", WordBox{230, 0, 60, 2 * above_foot}}}},
        Line{{Word{"token", WordBox{10, 40, 100, 46}}, Word{token, WordBox{130, 36, 600, 66}}}}});
    FrameCopy frame{std::make_shared<const std::vector<uint8_t>>(400 * 100 * 3 / 2, 230), 400, 100};
    RedactionReading reading = read_for_redaction(engine, frame, Rect{0, 0, 400, 100});
    ASSERT_EQ(reading.rects.size(), 1u) << above_foot;
    const Rect box = reading.rects[0];
    EXPECT_EQ(box.y, std::max(9u, uint32_t(above_foot))) << above_foot;
    EXPECT_GE(box.y + box.h, 51u) << above_foot;
  }
}

// A line the first reading was unsure of is read again, binarised and enlarged; a secret either
// of those readings finds is covered and masked in the text that goes out, and a line they read
// clean stays as it was.
TEST(ReadForRedaction, AnUnsureLineIsReadAgainDifferentlyBeforeItCountsAsClean) {
  FrameCopy frame{std::make_shared<const std::vector<uint8_t>>(200 * 40 * 3 / 2, 230), 200, 40};
  for (bool secret_in_second : {true, false}) {
    auto owned = std::make_unique<FakeRecognizer>(4096);
    FakeRecognizer* fake = owned.get();
    reading::ReadingEngine engine{std::move(owned), 4096};
    fake->script(std::vector<Line>{Line{{Word{"pa55word", WordBox{20, 10, 80, 20}, 90},
                                         Word{"=", WordBox{110, 10, 10, 20}, 90},
                                         Word{"Z#8vL", WordBox{130, 10, 100, 20}, 20}}}});
    if (secret_in_second)
      fake->script(std::vector<Line>{
          Line{{Word{"password", WordBox{16, 16, 160, 40}}, Word{"=", WordBox{196, 16, 20, 40}},
                Word{"Zq8vL2pW9xK4", WordBox{264, 16, 160, 40}}}}});
    else
      fake->script(std::vector<Line>{Line{{Word{"passage", WordBox{16, 16, 160, 40}}}}});
    RedactionReading reading = read_for_redaction(engine, frame, Rect{20, 10, 160, 20});
    EXPECT_EQ(fake->seen().size(), 3u) << "a first reading and two more of the unsure line";
    ASSERT_EQ(reading.lines.size(), 1u);
    EXPECT_EQ(reading.rects.empty(), !secret_in_second);
    EXPECT_EQ(reading.lines[0].back().text == kMask, secret_in_second);
    EXPECT_EQ(reading.lines[0].front().text, "pa55word");
  }
}

// A long line with one doubtful word is read again around that word only, with the words before
// it that may name it: a value after its key name is still found, at a fraction of the cost.
TEST(ReadForRedaction, OnlyTheDoubtfulPartOfALongLineIsReadAgain) {
  FrameCopy frame{std::make_shared<const std::vector<uint8_t>>(1200 * 40 * 3 / 2, 230), 1200, 40};
  auto owned = std::make_unique<FakeRecognizer>(8192);
  FakeRecognizer* fake = owned.get();
  reading::ReadingEngine engine{std::move(owned), 8192};
  // A blank picture is read at twice its size: the script's boxes are in the pixels the
  // recogniser sees.
  const auto at = [](uint32_t x, uint32_t w, float confidence, const char* text, uint32_t scale) {
    return Word{text,
                WordBox{float(scale * x), float(scale * 10), float(scale * w), float(scale * 20)},
                confidence};
  };
  Line first;
  for (uint32_t i = 0; i < 9; ++i)
    first.words.push_back(at(20 + 90 * i, 80, 90, "lorem", 2));
  first.words.push_back(at(830, 80, 90, "password", 2));
  first.words.push_back(at(920, 10, 90, "=", 2));
  first.words.push_back(at(1010, 80, 20, "Z#8vL", 2));
  fake->script(std::vector<Line>{first});
  // The second reading crops from 6 pixels before the third word before the doubtful one and
  // enlarges the crop twice, which the recogniser sees at twice that again.
  const uint32_t from = 740 - 6;
  fake->script(
      std::vector<Line>{Line{{at(830 - from, 80, 90, "password", 4), at(920 - from, 10, 90, "=", 4),
                              at(1010 - from, 80, 90, "Zq8vL2pW9xK4", 4)}}});
  RedactionReading reading = read_for_redaction(engine, frame, Rect{0, 0, 1200, 40});
  ASSERT_EQ(fake->seen().size(), 3u);
  for (size_t i = 1; i < 3; ++i)
    EXPECT_LT(fake->seen()[i].width, 4 * 400u) << "the doubtful word and three before";
  ASSERT_FALSE(reading.rects.empty());
  EXPECT_TRUE(std::any_of(reading.rects.begin(), reading.rects.end(),
                          [](const Rect& r) { return r.x <= 1010 && r.x + r.w >= 1090; }));
  for (const Rect& r : reading.rects)
    EXPECT_GE(r.x, 930u) << "the key name stays readable";
}

}  // namespace
}  // namespace vellora::redact
