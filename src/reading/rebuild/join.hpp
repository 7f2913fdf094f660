#pragma once
// Rebuilding the words of one visual row from the recogniser's tokens: links, paths, numbers,
// times and calls often arrive in pieces that a small gap separates, while spaces leave larger
// gaps.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reading/types.hpp"

namespace vellora::reading {

// The words gathered for one visual row.
struct VisualRow {
  std::vector<TextWord> words;  // in the order they were added
  double centre = 0;            // vertical centre of the first line put into the row
  double height = 0;            // the largest line height merged into the row
};

inline constexpr std::u32string_view kLinkChars = U":/.-_=?#@~\\";
inline constexpr std::u32string_view kOpeners = U"([{\"\u201C";
inline constexpr std::u32string_view kClosers = U")]}\"\u201D";
inline constexpr std::u32string_view kOperatorChars = U"-/&+=|\u2013\u2014";
inline constexpr std::u32string_view kDigitPunct = U".:,/-+%";

// Width per character of every word of more than two characters, in word order.
std::vector<double> char_width_samples(const std::vector<TextWord>& words);
// The upper median of the samples; none when no word has more than two characters.
std::optional<double> line_char_width(const std::vector<TextWord>& words);

bool is_operator_char(char32_t c);
// One flag per word (words in x order): an operator of one or two characters standing between
// gaps of at least 0.4 character widths.
std::vector<bool> standalone_operator_flags(const std::vector<TextWord>& words, double cw);
// Number-like words with I, l, | read as 1 and O, o, Ø, û read as 0.
std::string fix_lookalike_digits(std::string_view text);

TextLine join_tokens(const VisualRow& row);

}  // namespace vellora::reading
