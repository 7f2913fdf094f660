/*
 * Pins down the text helpers that the detector's steps rest on: trimming a token, counting and
 * slicing by characters instead of bytes, and estimating a line's character width.
 */
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "secrets/words.hpp"

namespace vellora::secrets {
namespace {

using fixtures::word;

TEST(TrimToken, StripsSpaceQuotesBracketsAndPunctuationOnly) {
  // Trimming works inwards from both ends and stops at the first character that isn't strippable,
  // so the colon in 'key': shields the quote before it.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"(secret),", "secret"}, {"<secret>", "<secret>"},
      {"\" ' \"", ""},         {"", ""},
      {"'key':", "key':"},  // a colon stays
      {"-=x=-", "-=x=-"},      {"\u00a0\u3000{[`token`]};\u2029", "token"},
      {"\u2026", "\u2026"},    {"caf\u00e9.", "caf\u00e9"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(trim_token(in), out) << in;
}

TEST(TrimToken, LeavesMalformedUtf8InPlace) {
  // The stray lead byte before the bracket must not swallow it: the bracket is still trimmed and
  // the broken bytes stay.
  const std::string text = std::string("(\xff") + "abc\xc3)";
  EXPECT_EQ(trim_token(text), std::string("\xff") + "abc\xc3");
}

TEST(Characters, CountAndSliceByScalarValues) {
  const std::string text = "p\u00e4ss\U0001F511w\u00f6rd";  // 9 characters, 14 bytes
  EXPECT_EQ(char_count(text), 9u);
  EXPECT_EQ(char_slice(text, 1, 5), "\u00e4ss\U0001F511");
  EXPECT_EQ(char_slice(text, 7, 50), "rd");
  EXPECT_EQ(char_slice(text, 12, 20), "");
  // Bytes 3 to 10 become characters 2 to 6, since ä before them takes two bytes and the key emoji
  // inside takes four.
  EXPECT_EQ(span_hit(2, 3, text, 3, 10), (SecretHit{2, 3, 2, 6}));
}

TEST(MedianCharWidth, UpperMedianOfWordsWithText) {
  EXPECT_EQ(median_char_width({word("\u2026", 0, 50)}), 1.0);
  EXPECT_EQ(median_char_width({}), 1.0);
  EXPECT_EQ(median_char_width({word("", 0, 50)}), 1.0);
  // The widths per character are 10 and 15; with an even count the upper one is taken.
  EXPECT_EQ(median_char_width({word("abcd", 0, 40), word("ab", 50, 30)}), 15.0);
  // The ellipsis word is left out, so the widths are 3, 10 and 20. Counting its 500 would move the
  // upper median to 20.
  EXPECT_EQ(median_char_width({word("abc", 0, 9), word("\u2026", 10, 500),
                               word("\u00e9t\u00e9", 20, 30), word("abcde", 60, 100)}),
            10.0);
}

}  // namespace
}  // namespace vellora::secrets
