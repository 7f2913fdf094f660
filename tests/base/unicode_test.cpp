#include "base/unicode.hpp"

#include <gtest/gtest.h>

#include <cstdint>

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

// One U+FFFD per maximal ill-formed subpart: a lead byte with the continuation bytes that can
// still follow it is one subpart, and any byte that cannot start or continue a sequence is one
// on its own.
TEST(Unicode, RepairsEachMaximalIllFormedSubpartWithOneReplacement) {
  const std::string r = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"\xE2\x80\xA6", "\xE2\x80\xA6"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},  // a replacement character already there
      {"a\xE2\x82"
       "b",
       "a" + r + "b"},                      // a cut-short sequence is one subpart
      {"\xE2\x82", r},                      // also at the end
      {"\xC3", r},                          // a lone lead byte
      {"\xF1\x80\x80", r},                  // three bytes of a four-byte sequence
      {"\xE0\xA0", r},                      // the smallest three-byte lead, cut short
      {"\xFF", r},                          // never in UTF-8
      {"\x80\xBF", r + r},                  // stray continuation bytes, one each
      {"\xC0\xAF", r + r},                  // overlong: C0 never starts a sequence
      {"\xE0\x80\x80", r + r + r},          // overlong: E0 needs A0..BF next
      {"\xED\xA0\x80", r + r + r},          // a surrogate: ED needs 80..9F next
      {"\xF0\x80\x80", r + r + r},          // overlong: F0 needs 90..BF next
      {"\xF4\x90\x80\x80", r + r + r + r},  // past U+10FFFF: F4 needs 80..8F next
      {"\xF5\x80", r + r},                  // F5 never starts a sequence
      {"\xC2\xC2\xA9", r + "\xC2\xA9"},     // a lead byte cut short by another one
      // The Unicode Standard's example for the practice.
      {"a\xF1\x80\x80\xE1\x80\xC2"
       "b\x80"
       "c\x80\xBF"
       "d",
       "a" + r + r + r + "b" + r + "c" + r + r + "d"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(is_valid_utf8(in), in == out) << in;
    EXPECT_EQ(sanitize_utf8(in), out) << in;
    // Decoding scalar by scalar splits the text alike.
    const std::u32string scalars = to_scalars(in);
    EXPECT_EQ(to_utf8(scalars), out) << in;
    EXPECT_EQ(scalar_count(in), scalars.size()) << in;
  }
}

TEST(Unicode, EncodesScalarsAndReplacesWhatIsNoScalar) {
  EXPECT_EQ(to_utf8(U"a\u00e9\u20ac\U0001F600"), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  const char32_t not_scalars[] = {0xD800, 0xDFFF, 0x110000, 0xFFFFFFFF};
  for (const char32_t c : not_scalars)
    EXPECT_EQ(to_utf8(std::u32string_view(&c, 1)), "\xEF\xBF\xBD")
        << std::hex << static_cast<std::uint32_t>(c);
  std::size_t pos = 1;
  EXPECT_EQ(next_scalar("a\xE2\x82\xAC!", pos), U'\u20ac');
  EXPECT_EQ(pos, 4u);
}

TEST(Unicode, PeerTextIsCutAfterItsLimitOfCharacters) {
  EXPECT_EQ(peer_text("short reason"), "short reason");
  EXPECT_EQ(peer_text("bad \xC0 byte"), "bad \uFFFD byte");
  const std::string at_limit(kPeerTextLimit, 'r');
  EXPECT_EQ(peer_text(at_limit), at_limit);
  // A reason of a mebibyte comes out as its first characters and its size.
  const std::string flood(1 << 20, 'r');
  EXPECT_EQ(peer_text(flood), at_limit + "\u2026 (1048576 bytes in all)");
  // Characters are counted, not bytes, and none is split.
  std::string wide;
  for (int i = 0; i < 400; ++i)
    wide += "\u00E9";
  const std::string cut = peer_text(wide, 3);
  EXPECT_EQ(cut, "\u00E9\u00E9\u00E9\u2026 (800 bytes in all)");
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
