/*
 * Measures, slices and trims UTF-8 text by character, where a character is any byte that is not a
 * continuation byte. Work inside happens in byte offsets, while the SecretHit values carry
 * character positions, so span_hit and whole_hit convert through char_count. Both trims share one
 * loop and differ only in their predicate. No state is kept, and the returned views point into the
 * caller's text, which must outlive them.
 */
#include "secrets/words.hpp"

#include <algorithm>
#include <vector>

#include "base/unicode.hpp"

namespace vellora::secrets {
namespace {

bool is_continuation(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

bool is_token_punct(char32_t c) {
  switch (c) {
    case '"':
    case '\'':
    case '(':
    case ')':
    case ',':
    case '.':
    case ';':
    case '[':
    case ']':
    case '`':
    case '{':
    case '}':
      return true;
    default:
      return false;
  }
}

template <typename Pred>
std::string_view trim_by(std::string_view text, Pred strip) {
  size_t begin = 0;
  while (begin < text.size()) {
    const auto first = static_cast<unsigned char>(text[begin]);
    if (first < 0x80) {
      if (!strip(first))
        break;
      ++begin;
      continue;
    }
    // Decodes on a copy of the position, so that `begin` moves only past a character that is
    // really stripped.
    size_t next = begin;
    if (!strip(unicode::next_scalar(text, next)))
      break;
    begin = next;
  }
  size_t end = text.size();
  while (end > begin) {
    // Steps back over at most three continuation bytes to the start of the last character. For "a"
    // followed by U+3000 (E3 80 80), `end` is 4, `lead` goes from 3 to 1, and `end` becomes 1.
    size_t lead = end - 1;
    while (lead > begin && end - lead < 4 &&
           is_continuation(static_cast<unsigned char>(text[lead])))
      --lead;
    size_t next = lead;
    const char32_t c = unicode::next_scalar(text, next);
    // A decode that does not finish exactly at `end` did not cover one whole character, so
    // trimming stops there and the bytes stay.
    if (next != end || !strip(c))
      break;
    end = lead;
  }
  return text.substr(begin, end - begin);
}

}  // namespace

size_t char_count(std::string_view text) {
  size_t n = 0;
  for (char ch : text)
    n += !is_continuation(static_cast<unsigned char>(ch));
  return n;
}

size_t byte_offset(std::string_view text, size_t index) {
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (is_continuation(static_cast<unsigned char>(text[i])))
      continue;
    // Tested before counting, so index 1 in "é1" (C3 A9 31) skips the byte A9 and gives offset 2.
    if (seen == index)
      return i;
    ++seen;
  }
  return text.size();
}

std::string_view char_slice(std::string_view text, size_t from, size_t to) {
  const size_t b0 = byte_offset(text, from);
  // A `to` below `from` gives an empty slice; without the max the length would wrap around.
  const size_t b1 = std::max(b0, byte_offset(text, to));
  return text.substr(b0, b1 - b0);
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_space(std::string_view text) {
  return trim_by(text, is_unicode_space);
}

std::string_view trim_token(std::string_view text) {
  return trim_by(text, [](char32_t c) { return is_unicode_space(c) || is_token_punct(c); });
}

bool thin_letter_at(std::string_view text, size_t i) {
  return i > 0 && i + 1 < text.size() && std::string_view("()[]|").find(text[i]) != text.npos;
}

std::string with_thin_letters(std::string_view text) {
  std::string out(text);
  for (size_t i = 0; i < out.size(); ++i)
    if (thin_letter_at(text, i))
      out[i] = 'l';
  return out;
}

double median_char_width(const reading::TextLine& words) {
  static constexpr std::string_view kPlaceholder = "\u2026";
  std::vector<double> ratios;
  ratios.reserve(words.size());
  for (const auto& word : words) {
    if (word.text.empty() || word.text == kPlaceholder)
      continue;
    ratios.push_back(static_cast<double>(word.w) / static_cast<double>(char_count(word.text)));
  }
  if (ratios.empty())
    return 1.0;
  // With four ratios this is index 2, the third smallest. nth_element settles only that position,
  // which is all that is read.
  const auto mid = ratios.begin() + static_cast<std::ptrdiff_t>(ratios.size() / 2);
  std::nth_element(ratios.begin(), mid, ratios.end());
  return *mid;
}

SecretHit span_hit(uint64_t line, uint64_t word, std::string_view text, size_t b0, size_t b1) {
  // Each end is the character count of the bytes before it: in "é=ab", bytes 3 to 5 become
  // characters 2 to 4. An offset past the text makes substr throw.
  return SecretHit{line, word, char_count(text.substr(0, b0)), char_count(text.substr(0, b1))};
}

SecretHit whole_hit(uint64_t line, uint64_t word, std::string_view text) {
  return SecretHit{line, word, 0, char_count(text)};
}

}  // namespace vellora::secrets
