/*
 * Decodes, repairs, trims and re-encodes text on top of ICU. UTF-8 is read through
 * next_scalar_or_error, which steps an index over one scalar or one ill-formed run and reports the
 * latter as a negative value; its callers decide whether that ends a scan, counts as one character
 * or becomes U+FFFD. Scalars are written through append_scalar, which applies the same
 * replacement. Case mapping takes a detour through icu::UnicodeString, fed with repaired text. No
 * state is kept between calls.
 */
#include "base/unicode.hpp"

#include <fmt/format.h>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace vellora::unicode {

namespace {

// U+FFFD in UTF-8. Repair can lengthen a text: a lone byte 0x80 becomes these three.
constexpr char kReplacement[] = "\xEF\xBF\xBD";

// The scalar starting at byte `i` (advancing `i`), or a negative value for an invalid sequence,
// after which `i` has skipped its maximal ill-formed subsequence.
UChar32 next_scalar_or_error(std::string_view text, std::size_t& i) {
  // The index must be below the size, as U8_NEXT reads the first byte before it compares with the
  // length.
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int64_t>(text.size());
  std::int64_t k = static_cast<std::int64_t>(i);
  UChar32 c = 0;
  U8_NEXT(s, k, length, c);
  i = static_cast<std::size_t>(k);
  return c;
}

// U8_APPEND refuses surrogates and values past U+10FFFF through `error`, so the replacement is
// added instead of a partial encoding.
void append_scalar(std::string& out, UChar32 c) {
  char buf[U8_MAX_LENGTH];
  std::int32_t n = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<std::uint8_t*>(buf), n, U8_MAX_LENGTH, c, error);
  if (error) {
    out += kReplacement;
  } else {
    out.append(buf, static_cast<std::size_t>(n));
  }
}

icu::UnicodeString to_icu(std::string_view text) {
  const std::string clean = is_valid_utf8(text) ? std::string(text) : sanitize_utf8(text);
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(clean.data(), static_cast<std::int32_t>(clean.size())));
}

std::string from_icu(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

}  // namespace

// Scans forwards only: `end` moves behind each character that is not white space, so the last one
// met sets it. For " a b " `begin` is 1 and `end` goes 2, then 4, giving "a b". All-white text
// leaves both at its size. Ill-formed bytes count as content. The result points into the caller's
// bytes.
std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    const UChar32 c = next_scalar_or_error(text, next);
    if (c < 0 || !u_isUWhiteSpace(c))
      break;
    begin = next;
  }
  std::size_t end = begin;
  for (std::size_t i = begin; i < text.size();) {
    const UChar32 c = next_scalar_or_error(text, i);
    if (c < 0 || !u_isUWhiteSpace(c))
      end = i;
  }
  return text.substr(begin, end - begin);
}

std::string to_lower_full(std::string_view text) {
  icu::UnicodeString s = to_icu(text);
  s.toLower(icu::Locale::getRoot());
  return from_icu(s);
}

std::string upper_first(std::string_view text) {
  if (text.empty())
    return {};
  std::size_t next = 0;
  next_scalar_or_error(text, next);
  icu::UnicodeString first = to_icu(text.substr(0, next));
  first.toUpper(icu::Locale::getRoot());
  return from_icu(first) + sanitize_utf8(text.substr(next));
}

std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count)
    next_scalar_or_error(text, i);
  return count;
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // A byte below 0x80 is a whole scalar, so plain ASCII skips the decoder.
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    if (next_scalar_or_error(text, i) < 0)
      return false;
  }
  return true;
}

std::string sanitize_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    if (next_scalar_or_error(text, i) < 0) {
      out += kReplacement;
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

std::string peer_text(std::string_view text, std::size_t limit) {
  std::string out;
  std::size_t i = 0;
  for (std::size_t count = 0; i < text.size() && count < limit; ++count) {
    const std::size_t start = i;
    if (next_scalar_or_error(text, i) < 0) {
      out += kReplacement;
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  // Text left over means the limit cut it; text of exactly `limit` scalars gets no suffix. "héllo"
  // with limit 2 stops at byte 3 of 6 and gives "hé… (6 bytes in all)".
  if (i < text.size())
    out += fmt::format("\u2026 ({} bytes in all)", text.size());
  return out;
}

char32_t next_scalar(std::string_view text, std::size_t& pos) {
  const UChar32 c = next_scalar_or_error(text, pos);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

void append_utf8(std::string& out, char32_t c) {
  append_scalar(out, static_cast<UChar32>(c));
}

std::u32string to_scalars(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();)
    out += next_scalar(text, pos);
  return out;
}

std::string to_utf8(std::u32string_view scalars) {
  std::string out;
  out.reserve(scalars.size());
  for (const char32_t c : scalars)
    append_utf8(out, c);
  return out;
}

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto length = static_cast<std::int64_t>(text.size());
  for (std::int64_t i = 0; i < length;) {
    UChar32 c = 0;
    // A proper pair comes out as one scalar (D83D DE00 is U+1F600); a surrogate left in `c`
    // therefore had no partner.
    U16_NEXT(text.data(), i, length, c);
    append_scalar(out, U_IS_SURROGATE(c) ? 0xFFFD : c);
  }
  return out;
}

}  // namespace vellora::unicode
