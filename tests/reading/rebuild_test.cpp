#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "reading/rebuild/gaps.hpp"
#include "reading/rebuild/join.hpp"
#include "reading/rebuild/rows.hpp"

namespace vellora::reading {
namespace {

using ::testing::ElementsAre;

std::vector<std::string> texts(const TextLine& line) {
  std::vector<std::string> out;
  for (const auto& w : line)
    out.push_back(w.text);
  return out;
}

// A row of tokens 10 px high whose character width comes from one wide word "abcdefghij" of
// 100 px (cw = 10), placed far to the left so it never glues to the tokens under test.
VisualRow row_of(std::vector<TextWord> tokens) {
  VisualRow row;
  row.words.push_back(TextWord{"abcdefghij", 0, 0, 100, 10});
  for (auto& t : tokens)
    row.words.push_back(std::move(t));
  return row;
}

// Two tokens 10 px a character, at x 200 and right after a gap of `gap` pixels.
std::vector<std::string> join_pair(const std::string& a, const std::string& b, uint32_t gap) {
  const uint32_t aw = 10 * uint32_t(a.size()), bw = 10 * uint32_t(b.size());
  auto line =
      join_tokens(row_of({TextWord{a, 200, 0, aw, 10}, TextWord{b, 200 + aw + gap, 0, bw, 10}}));
  line.erase(line.begin());
  return texts(line);
}

TEST(JoinTokens, GapThresholdsDependOnTheCharactersAtTheGap) {
  struct Case {
    std::string a, b;
    uint32_t gap;  // cw is 10
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"3.", "14", 5, {"3.14"}},    // a full stop before a digit continues a number
      {"12:", "30", 5, {"12:30"}},  // a time of day
      {"A1", "2", 5, {"A1", "2"}},  // plain words stay apart at half a character
      {"A1", "2", 1, {"A12"}},      // below 0.2 cw everything glues
      {"ab.", "Cd", 3, {"ab.Cd"}},  // a sentence end glues only below 0.4 cw
      {"ab.", "Cd", 4, {"ab.", "Cd"}},
      {"key:", "value", 2, {"key:value"}},  // a label glues to its value only below 0.3 cw
      {"key:", "value", 3, {"key:", "value"}},
      {"x", "/usr", 5, {"x/usr"}},  // a token starting with a link character glues below 0.55
      {"x", "/usr", 6, {"x", "/usr"}},
      {"f", "(x)", 4, {"f(x)"}},  // an opener between letters is tight: 0.42 cw
      {"f", "(x)", 5, {"f", "(x)"}},
      {"(a)", "b", 4, {"(a)b"}},  // after a closer as well
      {"a,", "b", 4, {"a,b"}},    // punctuation at the gap: 0.47 cw
      {"a,", "b", 5, {"a,", "b"}},
      {"http://x.io/", "path", 5, {"http://x.io/path"}},  // a link goes on after its slash
  };
  for (const auto& c : cases)
    EXPECT_EQ(join_pair(c.a, c.b, c.gap), c.want) << c.a << " + " << c.b << " gap " << c.gap;
}

TEST(JoinTokens, StandaloneOperatorsStayWordsOfTheirOwn) {
  // 'a = b' with gaps of 4 (0.4 cw): '=' is flagged and nothing glues to it.
  auto spaced = join_tokens(row_of(
      {TextWord{"a", 200, 0, 8, 10}, TextWord{"=", 212, 0, 6, 10}, TextWord{"b", 222, 0, 8, 10}}));
  EXPECT_THAT(texts(spaced), ElementsAre("abcdefghij", "a", "=", "b"));
  // 'a=b' with gaps of 1 becomes one word.
  auto tight = join_tokens(row_of(
      {TextWord{"a", 200, 0, 8, 10}, TextWord{"=", 209, 0, 6, 10}, TextWord{"b", 216, 0, 8, 10}}));
  EXPECT_THAT(texts(tight), ElementsAre("abcdefghij", "a=b"));

  std::vector<TextWord> words;
  for (const char* t : {"-", "x", "+", "y", "--", "/z", "&"})
    words.push_back(TextWord{t, uint32_t(20 * words.size()), 0, 5, 10});
  // The ends are never operators; '--' before a word starting with '/' is not one.
  EXPECT_THAT(standalone_operator_flags(words, 10),
              ElementsAre(false, false, true, false, false, false, false));
  // Gaps below 0.4 cw on either side: not standalone.
  EXPECT_THAT(standalone_operator_flags(words, 40),
              ElementsAre(false, false, false, false, false, false, false));
}

TEST(JoinTokens, GluedWordsKeepTheirLeftEdgeAndSpanTheFurthestRight) {
  auto line = join_tokens(VisualRow{
      {TextWord{"ab", 30, 5, 8, 10}, TextWord{"a", 10, 4, 20, 12}, TextWord{"c", 38, 2, 4, 6}},
      0,
      0});
  ASSERT_EQ(line.size(), 1u);
  EXPECT_EQ(line[0], (TextWord{"aabc", 10, 2, 32, 14}));

  // The glued word is as unsure as its least sure part.
  auto unsure = join_tokens(
      VisualRow{{TextWord{"ghp", 10, 0, 30, 10, 90}, TextWord{"_x7Q", 40, 0, 40, 10, 12}}, 0, 0});
  ASSERT_EQ(unsure.size(), 1u);
  EXPECT_EQ(unsure[0].confidence, 12);
}

TEST(JoinTokens, LookalikeLettersInNumbersBecomeDigits) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"1O0", "100"},    {"lO", "lO"},   {"IO1", "IO1"}, {"12:3O", "12:30"},
      {"l0%", "10%"},    {"1 O", "1 O"}, {"1Ox", "1Ox"}, {"", ""},
      {"4\u00D8", "40"}, {"|2", "12"},   {"O.5", "0.5"}, {"Oo1", "Oo1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fix_lookalike_digits(c.in), c.out) << c.in;
}

TEST(MergeRows, GroupsLinesIntoRowsInReadingOrder) {
  const std::vector<TextLine> lines{
      {TextWord{"lower", 0, 40, 50, 10}},
      {},  // dropped
      {TextWord{"left", 0, 0, 40, 10}},
      {TextWord{"right", 100, 2, 50, 10}},  // same row: centre within half a height
      {TextWord{"over", 20, 1, 40, 10}},    // overlaps "left": a row of its own
  };
  // Lines go by their top: left, over, right; "right" is offered to the newest row first.
  auto rows = merge_rows(lines);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_THAT(texts(rows[0]), ElementsAre("left"));
  EXPECT_THAT(texts(rows[1]), ElementsAre("over", "right"));
  EXPECT_THAT(texts(rows[2]), ElementsAre("lower"));
}

TEST(MergeRows, OnlyTheFourNewestRowsAreOffered) {
  // Row A at the top, then four rows whose words overlap A's columns, then a line that fits A.
  std::vector<TextLine> lines{{TextWord{"aaaa", 0, 0, 40, 10}}};
  for (uint32_t i = 1; i <= 4; ++i)
    lines.push_back({TextWord{"bbbb", 0, 0, 400, 10}});
  lines.push_back({TextWord{"cccc", 200, 2, 40, 10}});
  auto rows = merge_rows(lines);
  EXPECT_EQ(rows.size(), 6u);
  // With three rows between, A is still offered and takes the line.
  lines.erase(lines.begin() + 1);
  EXPECT_EQ(merge_rows(lines).size(), 4u);
}

TEST(MergeRows, RowKeepsTheCentreOfItsFirstLineAndGrowsItsHeight) {
  // first: centre 5, height 10. tall (centre 9, height 18) joins: 4 < 0.5 * 10.
  // later (centre 13, height 18) joins only against the grown height: 8 < 0.5 * 18.
  // last (centre 14.5, height 19) would join a row centred at 9 but not one at 5: 9.5 >= 9.
  const std::vector<TextLine> lines{{TextWord{"first", 0, 0, 40, 10}},
                                    {TextWord{"tall", 50, 0, 40, 18}},
                                    {TextWord{"later", 100, 4, 40, 18}},
                                    {TextWord{"last", 150, 5, 40, 19}}};
  auto rows = merge_rows(lines);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_THAT(texts(rows[0]), ElementsAre("first", "tall", "later"));
  EXPECT_THAT(texts(rows[1]), ElementsAre("last"));
}

TEST(MergeRows, AWordReadWithTheCursorUnderItJoinsItsLine) {
  // The key name and the cursor below it read as one word more than twice the line's height,
  // starting where the line starts; a line below, as tall as the first, stays a row of its own.
  const std::vector<TextLine> lines{
      {TextWord{"=", 114, 127, 8, 4}, TextWord{"\"QuFTavbevB7L7KGA*", 136, 121, 174, 16}},
      {TextWord{"errs", 22, 123, 60, 34}},
      {TextWord{"next", 22, 160, 60, 16}}};
  auto rows = merge_rows(lines);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_THAT(texts(rows[0]), ElementsAre("errs", "=", "\"QuFTavbevB7L7KGA*"));
  EXPECT_THAT(texts(rows[1]), ElementsAre("next"));
}

// A white image with "characters": `bar` px wide, 8 px tall bars every bar + 3 px in columns
// [x0, x1).
GreyImage glyph_strip(uint32_t width, uint32_t height, uint32_t x0, uint32_t x1, uint32_t top,
                      uint32_t bar = 4) {
  auto px = std::make_shared<std::vector<uint8_t>>(size_t(width) * height, 255);
  for (uint32_t x = x0; x + bar <= x1; x += bar + 3)
    for (uint32_t y = top; y < top + 8; ++y)
      for (uint32_t dx = 0; dx < bar; ++dx)
        (*px)[size_t(y) * width + x + dx] = 0;
  return GreyImage{px, 0, width, height};
}

TEST(LooksLikeText, InkShareGroupsAndStrokes) {
  auto strip = glyph_strip(100, 12, 10, 60, 2);
  // 7 bars of 4x8 in a 50x12 rectangle: 224 / 600 = 0.37.
  EXPECT_TRUE(looks_like_text(strip.data(), 100, 10, 60, 0, 12, 7, 0.6));
  EXPECT_FALSE(looks_like_text(strip.data(), 100, 10, 60, 0, 12, 7, 0.35));  // share above limit
  EXPECT_FALSE(looks_like_text(strip.data(), 100, 10, 10, 0, 12, 7, 0.6));   // empty
  EXPECT_FALSE(looks_like_text(strip.data(), 100, 10, 24, 0, 12, 7, 0.6));   // two groups
  EXPECT_FALSE(looks_like_text(strip.data(), 100, 60, 100, 0, 12, 7, 0.6));  // no ink

  // A share of exactly 0.03 passes the first test and one equal to the limit fails it.
  auto dots = std::make_shared<std::vector<uint8_t>>(100 * 5, 255);
  for (uint32_t i = 0; i < 3; ++i)
    for (uint32_t y = 0; y < 5; ++y)
      (*dots)[y * 100 + 10 + 30 * i] = 0;  // 15 of 500 pixels
  EXPECT_TRUE(looks_like_text(dots->data(), 100, 0, 100, 0, 5, 7, 0.6));
  EXPECT_FALSE(looks_like_text(dots->data(), 100, 0, 100, 0, 5, 7, 0.03));

  // A row of short dashes two pixels tall has no vertical strokes.
  auto dashes = std::make_shared<std::vector<uint8_t>>(60 * 8, 255);
  for (uint32_t x = 0; x + 4 <= 60; x += 7)
    for (uint32_t y = 3; y < 5; ++y)
      for (uint32_t dx = 0; dx < 4; ++dx)
        (*dashes)[y * 60 + x + dx] = 0;
  EXPECT_FALSE(looks_like_text(dashes->data(), 60, 0, 60, 0, 8, 7, 0.6));
  // Horizontal runs longer than two characters are not characters of this size.
  auto wide = glyph_strip(100, 12, 0, 100, 2, 10);
  EXPECT_TRUE(looks_like_text(wide.data(), 100, 0, 100, 0, 12, 5, 0.9));
  EXPECT_FALSE(looks_like_text(wide.data(), 100, 0, 100, 0, 12, 4, 0.9));
}

TEST(GapPlaceholders, WideGapsWithTextLikeInkGetOne) {
  // Words "abcde" (cw 10) at 0..50 and 150..200; the gap holds character-like ink.
  auto image = glyph_strip(220, 12, 70, 130, 2);
  const std::vector<TextLine> line{
      {TextWord{"abcde", 0, 2, 50, 8}, TextWord{"fghij", 150, 2, 50, 8}}};
  auto out = insert_gap_placeholders(line, image, 0.6);
  ASSERT_EQ(out[0].size(), 3u);
  // g = 50 + 5 = 55, l = 150 - 5 = 145.
  EXPECT_EQ(out[0][1], (TextWord{"\u2026", 55, 2, 90, 8}));
  EXPECT_TRUE(is_placeholder(out[0][1]));

  // The same gap without ink, or with words of two characters only, gets none.
  auto blank = glyph_strip(220, 12, 0, 0, 2);
  EXPECT_EQ(insert_gap_placeholders(line, blank, 0.6)[0].size(), 2u);
  const std::vector<TextLine> short_words{
      {TextWord{"ab", 0, 2, 50, 8}, TextWord{"cd", 150, 2, 50, 8}}};
  EXPECT_EQ(insert_gap_placeholders(short_words, image, 0.6)[0].size(), 2u);
}

TEST(GapPlaceholders, ExactlyKIsNotAGapAndTheRightEdgeClips) {
  auto image = glyph_strip(120, 12, 0, 120, 2);
  // cw 10, K = 15: prev ends at 30 (g = 35); next at 55 gives l = 50 = g + K: no placeholder.
  const std::vector<TextLine> exact{{TextWord{"abc", 0, 2, 30, 8}, TextWord{"def", 55, 2, 30, 8}}};
  EXPECT_EQ(insert_gap_placeholders(exact, image, 0.6)[0].size(), 2u);
  // A next word beyond the image's right edge: the test is clipped at 120, the placeholder
  // still reaches l.
  const std::vector<TextLine> beyond{
      {TextWord{"abc", 0, 2, 30, 8}, TextWord{"def", 205, 2, 30, 8}}};
  auto out = insert_gap_placeholders(beyond, image, 0.6);
  ASSERT_EQ(out[0].size(), 3u);
  EXPECT_EQ(out[0][1].x + out[0][1].w, 200u);
}

}  // namespace
}  // namespace vellora::reading
