/*
 * Each class test settles code points below 0x80 by range comparison and returns there, so ICU's
 * property tables are consulted only for the rest.
 */
#include "reading/ocr/chars.hpp"

#include <unicode/uchar.h>

namespace vellora::reading {

bool is_alphanumeric(char32_t c) {
  if (c < 0x80)
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || is_digit(c);
  if (u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC))
    return true;
  // Reached by numbers that are not Alphabetic, such as superscript two (No) or the Arabic-Indic
  // digits (Nd), which is_digit() rejects.
  auto type = u_charType(UChar32(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_alphabetic(char32_t c) {
  if (c < 0x80)
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
  return u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC);
}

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

}  // namespace vellora::reading
