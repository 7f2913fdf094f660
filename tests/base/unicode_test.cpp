#include "base/unicode.hpp"

#include <gtest/gtest.h>

namespace vellora::unicode {
namespace {

TEST(Unicode, TrimsWhiteSpaceOfEveryKind) {
  const std::pair<std::string, std::string> cases[] = {
      {"  a b  ", "a b"},
      {"\t\n\r\v\f a \xC2\x85", "a"},                              // C0 and NEL
      {"\xC2\xA0name\xC2\xA0", "name"},                            // no-break space
      {"\xE3\x80\x80\xE2\x80\x83x\xE2\x80\xA8\xE3\x80\x80", "x"},  // ideographic, em, line sep
      {"\xE2\x80\x8Bzero width\xE2\x80\x8B",
       "\xE2\x80\x8Bzero width\xE2\x80\x8B"},  // not White_Space
      {" \xC2\xA0 ", ""},
      {"", ""},
      {" \xFF ", "\xFF"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(trim_white_space(in), out) << in;
}

TEST(Unicode, FullCaseMappings) {
  EXPECT_EQ(to_lower_full("Ana@Example.COM"), "ana@example.com");
  EXPECT_EQ(to_lower_full("\xC4\xB0stanbul"), "i\xCC\x87stanbul");  // dotted capital I
  EXPECT_EQ(to_lower_full("I"), "i");                               // no Turkish rule
  EXPECT_EQ(to_lower_full("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"),      // final sigma
            "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82");
  EXPECT_EQ(to_lower_full("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");

  EXPECT_EQ(upper_first("\xC3\x9F"
                        "ad"),
            "SSad");  // sharp s
  EXPECT_EQ(upper_first("\xC3\xA9t\xC3\xA9 pass\xC3\xA9."), "\xC3\x89t\xC3\xA9 pass\xC3\xA9.");
  EXPECT_EQ(upper_first("already"), "Already");
  EXPECT_EQ(upper_first("\xC5\x89x"), "\xCA\xBCNx");  // one scalar becomes two
  EXPECT_EQ(upper_first("1abc"), "1abc");
  EXPECT_EQ(upper_first(""), "");
}

TEST(Unicode, CountsScalarValues) {
  EXPECT_EQ(scalar_count(""), 0u);
  EXPECT_EQ(scalar_count("abc"), 3u);
  EXPECT_EQ(scalar_count("\xC3\xA9"), 1u);
  EXPECT_EQ(scalar_count("\xF0\x9F\x98\x80"), 1u);  // one emoji, four bytes
  // A family emoji: four people joined by three zero-width joiners.
  EXPECT_EQ(scalar_count("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"
                         "\xE2\x80\x8D\xF0\x9F\x91\xA6"),
            7u);
  EXPECT_EQ(scalar_count("a\xFF\xE2\x82"), 3u);
}

TEST(Unicode, ValidatesAndRepairsUtf8) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // > U+10FFFF
      {"\xE2\x82", "\xEF\xBF\xBD"},                                              // cut short
      {"\xE2\x82x", "\xEF\xBF\xBDx"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(is_valid_utf8(in), in == out) << in;
    EXPECT_EQ(sanitize_utf8(in), out) << in;
  }
}

TEST(Unicode, Utf16ReplacesUnpairedSurrogates) {
  EXPECT_EQ(utf16_to_utf8(u"h\u00e9"), "h\xC3\xA9");
  EXPECT_EQ(utf16_to_utf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
  const char16_t lone[] = {u'a', 0xD800, u'b', 0xDC00, 0xD83D};
  EXPECT_EQ(utf16_to_utf8(std::u16string_view(lone, 5)),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace vellora::unicode
