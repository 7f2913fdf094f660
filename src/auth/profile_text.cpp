/*
 * Cleans typed text before it is sent: names and addresses are trimmed, headlines have their inner
 * white space collapsed too. Limits are tested on the cleaned text, so the white space removed
 * doesn't count towards them.
 */
#include "auth/profile_text.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/error.hpp"
#include "base/unicode.hpp"

namespace vellora::auth {

std::string checked_name(std::string_view typed) {
  const std::string_view name = unicode::trim_white_space(typed);
  if (name.empty())
    throw Error("Type the name you'd like people to see.");
  // Forty two-byte letters take 80 bytes and still pass; a forty-first is refused.
  if (unicode::scalar_count(name) > kNameLimit)
    throw Error(fmt::format("That name is longer than {} characters.", kNameLimit));
  return std::string(name);
}

std::optional<std::string> checked_headline(std::string_view typed) {
  std::string headline = collapse_white_space(typed);
  if (unicode::scalar_count(headline) > kHeadlineLimit)
    throw Error(fmt::format("That line is longer than {} characters.", kHeadlineLimit));
  if (headline.empty())
    return std::nullopt;
  return headline;
}

std::string collapse_white_space(std::string_view text) {
  const std::string valid = unicode::sanitize_utf8(text);
  std::string out;
  bool pending_space = false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(valid.data());
  const auto length = static_cast<int32_t>(valid.size());
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c = 0;
    // U8_NEXT moves i past the whole character, which is why the loop has no increment and start
    // to i spans its bytes.
    U8_NEXT(bytes, i, length, c);
    if (u_isUWhiteSpace(c)) {
      // The space is only noted here and written when another character follows, so "  a  b "
      // gives "a b".
      pending_space = !out.empty();
      continue;
    }
    if (pending_space)
      out += ' ';
    pending_space = false;
    out.append(valid, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
  }
  return out;
}

std::string normalised_email(std::string_view typed) {
  return unicode::to_lower_full(unicode::trim_white_space(typed));
}

}  // namespace vellora::auth
