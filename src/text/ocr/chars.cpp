/*
 * Converts between UTF-8 and code points and sorts characters into classes: ASCII by plain ranges,
 * the rest by ICU's Unicode properties.
 */
#include "text/ocr/chars.hpp"

#include <unicode/uchar.h>

#include "platform/ocr/utf8.hpp"

namespace vellora::text {

std::u32string to_scalars(std::string_view utf8) {
  std::u32string out;
  // Bytes are an upper bound: a scalar takes at least one.
  out.reserve(utf8.size());
  for (size_t pos = 0; pos < utf8.size();)
    out += platform::ocr::next_scalar(utf8, pos);
  return out;
}

std::string to_utf8(std::u32string_view scalars) {
  std::string out;
  out.reserve(scalars.size());
  for (char32_t c : scalars)
    platform::ocr::append_utf8(out, c);
  return out;
}

size_t scalar_count(std::string_view utf8) {
  size_t n = 0;
  // next_scalar moves `pos`; `n` counts its calls, so a two-byte "é" adds one.
  for (size_t pos = 0; pos < utf8.size(); ++n)
    platform::ocr::next_scalar(utf8, pos);
  return n;
}

bool is_alphanumeric(char32_t c) {
  if (c < 0x80)
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || is_digit(c);
  if (u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC))
    return true;
  // The alphabetic property leaves out digits and fractions; "½", an other number, is accepted
  // here.
  auto type = u_charType(UChar32(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_alphabetic(char32_t c) {
  if (c < 0x80)
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
  return u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC);
}

// Not the opposite of is_lowercase: caseless letters and the titlecase "ǅ" are neither.
bool is_uppercase(char32_t c) {
  if (c < 0x80)
    return c >= U'A' && c <= U'Z';
  return u_hasBinaryProperty(UChar32(c), UCHAR_UPPERCASE);
}

bool is_lowercase(char32_t c) {
  if (c < 0x80)
    return c >= U'a' && c <= U'z';
  return u_hasBinaryProperty(UChar32(c), UCHAR_LOWERCASE);
}

}  // namespace vellora::text
