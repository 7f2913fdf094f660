#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "reading/marks/marks.hpp"

namespace vellora::reading {
namespace {

using ::testing::ElementsAre;

// Letters are 12 px tall with their baseline on row 21 (B = 21, H = 12); words start at x 10,
// y 10 and are 12 px high. Every ink rectangle is drawn solid black on white.
GreyImage draw(const std::vector<Rect>& ink, uint32_t width = 80, uint32_t height = 40) {
  auto px = std::make_shared<std::vector<uint8_t>>(size_t(width) * height, 255);
  for (const auto& r : ink)
    for (uint32_t y = r.y; y < r.y + r.h; ++y)
      for (uint32_t x = r.x; x < r.x + r.w; ++x)
        (*px)[size_t(y) * width + x] = 0;
  return GreyImage{px, 0, width, height};
}

Rect letter(uint32_t x) {
  return Rect{x, 10, 6, 12};
}

std::string corrected(const std::string& text, const std::vector<Rect>& ink,
                      const std::vector<std::string>& neighbours = {}) {
  uint32_t right = 10;
  for (const auto& r : ink)
    right = std::max(right, r.x + r.w);
  std::vector<TextLine> lines{{TextWord{text, 10, 10, right - 10, 12}}};
  for (const auto& n : neighbours)
    lines[0].push_back(TextWord{n, 70, 10, 6, 12});
  correct_marks(lines, draw(ink));
  return lines[0][0].text;
}

TEST(CorrectMarks, MarksAreJudgedFromTheirInk) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<Rect> ink;
    std::string want;
  };
  const Rect a = letter(10), b = letter(18), c = letter(26);
  const std::vector<Case> cases = {
      {"full stop on the baseline stays", "ab.", {a, b, {28, 20, 2, 2}}, "ab."},
      {"full stop reaching below becomes a comma", "ab.", {a, b, {28, 19, 2, 5}}, "ab,"},
      {"comma ending on the baseline becomes a full stop", "ab,", {a, b, {28, 20, 2, 2}}, "ab."},
      {"comma one pixel above the baseline too", "ab,", {a, b, {28, 19, 2, 2}}, "ab."},
      {"comma with its tail stays", "ab,", {a, b, {28, 19, 2, 5}}, "ab,"},
      {"unpaired: a comma never becomes a full stop", "abc,", {a, b, {28, 20, 2, 2}}, "abc,"},
      {"unpaired: the last character is judged by the last box",
       "abc.",
       {a, b, {28, 19, 2, 5}},
       "abc,"},
      {"flat bullet between letters becomes a hyphen", "a\u2022b", {a, {18, 14, 4, 2}, c}, "a-b"},
      {"high narrow bullet between letters becomes an apostrophe",
       "a\u2022b",
       {a, {18, 10, 2, 4}, c},
       "a'b"},
      {"bullet first in its word never changes", "\u2022ab", {{10, 14, 4, 2}, b, c}, "\u2022ab"},
      {"flat full stop between letters becomes a hyphen", "a.b", {a, {18, 14, 4, 2}, c}, "a-b"},
      {"full stop on the baseline between letters stays", "a.b", {a, {18, 20, 2, 2}, c}, "a.b"},
      {"narrow O before a full stop is a zero", "O.", {{10, 10, 7, 12}, {19, 20, 2, 2}}, "0."},
      {"narrow O before a bracket is a zero", "O)", {{10, 10, 7, 12}, {19, 10, 3, 12}}, "0)"},
      {"round O stays a letter", "O.", {{10, 10, 11, 12}, {23, 20, 2, 2}}, "O."},
      {"OK stays", "OK", {{10, 10, 7, 12}, b}, "OK"},
      {"letters under 5 px are left alone",
       "ab,",
       {{10, 18, 3, 4}, {15, 18, 3, 4}, {20, 20, 2, 2}},
       "ab,"},
      {"no letter box to measure", ".,", {{10, 20, 2, 2}, {14, 19, 2, 5}}, ".,"},
      {"ink starting in the lowest third is ignored",
       "ab,",
       {a, b, {28, 20, 2, 2}, {32, 23, 4, 5}},
       "ab."},
      {"a word without candidates is never looked at", "abc", {a, b, {28, 19, 2, 5}}, "abc"},
  };
  for (const auto& c_ : cases)
    EXPECT_EQ(corrected(c_.text, c_.ink), c_.want) << c_.name;
}

TEST(CorrectMarks, LoneOStaysALetterBesideASingleCapital) {
  const std::vector<Rect> o{{10, 10, 7, 12}};
  EXPECT_EQ(corrected("O", o), "0");
  EXPECT_EQ(corrected("O", o, {"A"}), "O");
  EXPECT_EQ(corrected("O", o, {"AB"}), "0");
}

TEST(CorrectMarks, SecondRunChangesNothing) {
  auto image = draw({letter(10), letter(18), {28, 19, 2, 5}, {36, 10, 7, 12}, {45, 20, 2, 2}});
  std::vector<TextLine> lines{{TextWord{"ab.", 10, 10, 20, 12}, TextWord{"O.", 36, 10, 11, 12}}};
  correct_marks(lines, image);
  ASSERT_EQ(lines[0][0].text, "ab,");
  ASSERT_EQ(lines[0][1].text, "0.");
  auto again = lines;
  correct_marks(again, image);
  EXPECT_EQ(again, lines);
}

TEST(WordInkBoxes, StackedMarksFormOneBoxSideBySideTwo) {
  // The dot and stem of an i; then two dots side by side.
  auto image = draw({{10, 10, 2, 2}, {10, 13, 2, 9}, {15, 20, 2, 2}, {19, 20, 2, 2}});
  auto boxes = word_ink_boxes(image, TextWord{"i..", 10, 10, 11, 12});
  EXPECT_THAT(boxes, ElementsAre(Rect{10, 10, 2, 12}, Rect{15, 20, 2, 2}, Rect{19, 20, 2, 2}));
  // A colon's two dots stack as well.
  auto colon = draw({{10, 13, 2, 2}, {10, 19, 2, 2}});
  EXPECT_THAT(word_ink_boxes(colon, TextWord{":", 10, 10, 2, 12}), ElementsAre(Rect{10, 13, 2, 8}));
}

// A key of four letters sure of itself (x 10 to 40), then the words the recogniser was unsure
// of, each given with its ink: stars hang from the top of the line (rows 10 to 14), letters
// stand on its baseline (row 21).
std::vector<std::string> star_row(
    const std::vector<std::pair<std::string, std::vector<Rect>>>& words) {
  std::vector<Rect> ink = {letter(10), letter(18), letter(26), letter(34)};
  TextLine line{TextWord{"pass", 10, 10, 30, 12, 96}};
  for (const auto& [text, boxes] : words) {
    uint32_t left = UINT32_MAX, right = 0;
    for (const Rect& b : boxes) {
      ink.push_back(b);
      left = std::min(left, b.x), right = std::max(right, b.x + b.w);
    }
    line.push_back(TextWord{text, left, 10, right - left, 12, 18});
  }
  std::vector<TextLine> lines{line};
  correct_marks(lines, draw(ink, 200));
  std::vector<std::string> out;
  for (size_t i = 1; i < lines[0].size(); ++i)
    out.push_back(lines[0][i].text);
  return out;
}

Rect star(uint32_t x) {
  return Rect{x, 10, 5, 5};
}

TEST(StarRows, AMaskOfStarsSpeltAsLettersIsReadAsStars) {
  const Rect tick_open{50, 10, 2, 4}, tick_close{90, 10, 2, 4};
  EXPECT_THAT(star_row({{"SROKA", {star(50), star(58), star(66), star(74), star(82)}}}),
              ElementsAre("*****"));
  EXPECT_THAT(star_row({{"Hee", {tick_open, star(56), star(64), star(72), star(80), tick_close}}}),
              ElementsAre("\"****\""));
  // Stars that touch are one patch of ink; a piece of one star alone beside the rest is one.
  EXPECT_THAT(star_row({{"Sette", {Rect{50, 10, 29, 5}}}, {"ok", {star(84)}}}),
              ElementsAre("*****", "*"));
  EXPECT_THAT(star_row({{"sete", {Rect{50, 10, 29, 5}}}}), ElementsAre("*****"));
  // Letters on the baseline stay as read, however unsure, a quote among them too; one tick
  // alone is a quote or an apostrophe, not a mask.
  EXPECT_THAT(star_row({{"Xq7'", {letter(50), letter(58), letter(66), Rect{74, 10, 2, 4}}}}),
              ElementsAre("Xq7'"));
  EXPECT_THAT(star_row({{"'", {Rect{50, 10, 2, 4}}}}), ElementsAre("'"));
  // An equals sign the recogniser was unsure of stands in the middle of the line.
  EXPECT_THAT(star_row({{"=", {Rect{50, 14, 6, 1}, Rect{50, 17, 6, 1}}}}), ElementsAre("="));
}

}  // namespace
}  // namespace vellora::reading
