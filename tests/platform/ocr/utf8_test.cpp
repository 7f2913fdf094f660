/*
 * Runs a table of byte strings through to_valid_utf8: well-formed sequences come back unchanged,
 * and broken ones turn into U+FFFD, which is EF BF BD in UTF-8.
 */
#include <gtest/gtest.h>

#include "platform/ocr/utf8.hpp"

namespace vellora::platform::ocr {
namespace {

TEST(Utf8, InvalidSequencesBecomeReplacementCharacters) {
  struct Case {
    std::string in, out;
  };
  // Overlong and out-of-range sequences get one mark per byte, so C0 AF gives two. The literal
  // after \xFF is split because "b" would otherwise be read as another hex digit.
  const Case cases[] = {
      {"plain", "plain"},
      {"\xE2\x80\xA6", "\xE2\x80\xA6"},  // U+2026 stays
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},                                                                     // stray byte
      {"\xC3", "\xEF\xBF\xBD"},                                                  // truncated
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // a surrogate
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                                  // four bytes
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
  };
  for (const auto& c : cases)
    EXPECT_EQ(to_valid_utf8(c.in), c.out);
}

}  // namespace
}  // namespace vellora::platform::ocr
