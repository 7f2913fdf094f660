#pragma once
// Building recognised lines for the secret tests. Provider tokens are put together from pieces
// at run time so that no realistic token stands in the sources.
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "reading/types.hpp"
#include "secrets/detector.hpp"
#include "secrets/words.hpp"

namespace vellora::secrets::fixtures {

inline constexpr uint32_t kCell = 10;  // pixels per character on the grid
inline constexpr uint32_t kRow = 20;

inline std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts)
    out += p;
  return out;
}

inline reading::TextWord word(std::string text, uint32_t x, uint32_t w, uint32_t y = 0) {
  return reading::TextWord{std::move(text), x, y, w, 16};
}

// One line on a grid of 10-pixel characters; words are split at spaces and keep their columns,
// so one space between words is a gap of one character width.
inline reading::TextLine grid_line(std::string_view s, uint32_t row = 0) {
  reading::TextLine line;
  size_t col = 0;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == ' ') {
      ++i;
      ++col;
      continue;
    }
    const size_t end = std::min(s.find(' ', i), s.size());
    const std::string_view w = s.substr(i, end - i);
    const auto n = static_cast<uint32_t>(char_count(w));
    line.push_back(word(std::string(w), static_cast<uint32_t>(col) * kCell, n * kCell, row * kRow));
    col += n;
    i = end;
  }
  return line;
}

inline std::vector<reading::TextLine> grid(std::initializer_list<std::string_view> rows) {
  std::vector<reading::TextLine> lines;
  uint32_t row = 0;
  for (auto r : rows)
    lines.push_back(grid_line(r, row++));
  return lines;
}

// The hidden pieces of text, in hit order.
inline std::vector<std::string> hidden_texts(const std::vector<reading::TextLine>& lines,
                                             const std::vector<SecretHit>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) {
    out.emplace_back(char_slice(lines[h.line][h.word].text, h.start, h.end));
  }
  return out;
}

inline std::vector<std::string> hidden(const std::vector<reading::TextLine>& lines) {
  return hidden_texts(lines, find_secrets(lines));
}

// Appends the check digit that makes the number pass the Luhn test.
inline std::string luhn_complete(std::string digits) {
  int sum = 0;
  bool twice = true;  // the check digit itself will sit at an odd position
  for (auto it = digits.rbegin(); it != digits.rend(); ++it, twice = !twice) {
    int d = *it - '0';
    if (twice)
      d = d < 5 ? 2 * d : 2 * d - 9;
    sum += d;
  }
  digits.push_back(static_cast<char>('0' + (10 - sum % 10) % 10));
  return digits;
}

}  // namespace vellora::secrets::fixtures
