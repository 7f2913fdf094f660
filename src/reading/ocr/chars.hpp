#pragma once
// Characters of recognised text as Unicode scalar values, and the character classes the rebuild
// and mark rules use: ASCII by its own ranges, above ASCII by Unicode properties.
#include <string>
#include <string_view>
#include <vector>

#include "base/unicode.hpp"

namespace vellora::reading {

using unicode::scalar_count;
using unicode::to_scalars;
using unicode::to_utf8;

bool is_alphanumeric(char32_t c);  // ASCII letter or digit; Alphabetic, Nd, Nl or No above
bool is_alphabetic(char32_t c);
bool is_uppercase(char32_t c);
bool is_lowercase(char32_t c);
inline bool is_digit(char32_t c) {
  return c >= U'0' && c <= U'9';
}
inline bool is_ascii_punct(char32_t c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}
inline bool contains(std::u32string_view set, char32_t c) {
  return set.find(c) != std::u32string_view::npos;
}

}  // namespace vellora::reading
