/*
 * Checks the clean-up of recognised screen text: the typical glyph distance is measured, words
 * split by a gap too narrow for a space are joined again, and typographic characters return to
 * ASCII in lines that look like code. Both repairs change the line in place, and ordinary prose
 * must come through them untouched.
 */
#include <gtest/gtest.h>

#include "platform/ocr/screen_words.hpp"

namespace vellora::platform::ocr {
namespace {

// All words share one top and height, so only horizontal position matters.
Word word(std::string text, float x, float w) {
  return Word{std::move(text), WordBox{x, 10, w, 20}};
}

std::vector<std::string> texts(const Line& line) {
  std::vector<std::string> out;
  for (const auto& w : line.words)
    out.push_back(w.text);
  return out;
}

TEST(ScreenWords, MedianAdvanceComesFromGlyphsWithinWords) {
  EXPECT_EQ(median_advance({}), std::nullopt);
  EXPECT_EQ(median_advance({{5}, {30}}), std::nullopt);  // single glyphs give no advance
  // The distances within the words are 16, 16, 16 and 18, with median 16.
  EXPECT_EQ(median_advance({{0, 16, 32, 48}, {100, 118}}), 16.0f);
}

TEST(ScreenWords, AGapUnderHalfAnAdvanceIsNoSpace) {
  // Glyphs 16 px apart: a split 7 px wide is inside one token, 8 px and more is a space.
  Line line{{word("hIpNAhSi9nUpyHj", 0, 240), word("cUXcucmctv06C4j", 247, 240),
             word("65w9Z95j", 495, 128), word("next", 640, 64)}};
  // The first gap is 247 - 240 = 7 and closes; the second is 495 - 487 = 8, exactly half the
  // advance, and stays.
  rejoin_split_tokens(line, 16);
  ASSERT_EQ(texts(line),
            (std::vector<std::string>{"hIpNAhSi9nUpyHjcUXcucmctv06C4j", "65w9Z95j", "next"}));
  EXPECT_EQ(line.words[0].box.x, 0);
  // The joined box reaches to the end of the second word: 247 + 240.
  EXPECT_EQ(line.words[0].box.w, 487);

  Line colon{{word("user:", 0, 80), word("password@host", 84, 208)}};
  rejoin_split_tokens(colon, 16);
  EXPECT_EQ(texts(colon), std::vector<std::string>{"user:password@host"});

  // Prose in a proportional font: narrow spaces between words of letters stay spaces.
  Line prose{{word("fox", 0, 30), word("jumps,", 33, 50), word("again.", 86, 50)}};
  // Both gaps are 3 px, well below 8, so width alone would have joined these words.
  rejoin_split_tokens(prose, 16);
  EXPECT_EQ(texts(prose), (std::vector<std::string>{"fox", "jumps,", "again."}));
}

TEST(ScreenWords, TypographicQuotesAndDashesTurnAsciiOnlyInCodeLikeLines) {
  struct Case {
    std::vector<std::string> read;
    std::vector<std::string> shown;
  };
  // A dash at the start of a word stands for "--", one on its own for "-".
  const Case cases[] = {
      {{"curl", "-H", "\u201CAuthorization:", "Bearer", "abc\u201D"},
       {"curl", "-H", "\u201CAuthorization:", "Bearer", "abc\u201D"}},  // no code mark: kept
      {{"api_key", "=", "\u2018x\u2019"}, {"api_key", "=", "'x'"}},
      {{"$", "git", "status", "\u2014short"}, {"$", "git", "status", "--short"}},
      {{"a=b", "\u2013", "c"}, {"a=b", "-", "c"}},
      {{"He", "said", "\u201Chello\u201D"}, {"He", "said", "\u201Chello\u201D"}},
  };
  for (const auto& c : cases) {
    Line line;
    float x = 0;
    for (const auto& t : c.read)
      line.words.push_back(word(t, x, 40)), x += 60;
    restore_ascii(line);
    EXPECT_EQ(texts(line), c.shown) << c.read[0];
  }
}

}  // namespace
}  // namespace vellora::platform::ocr
