#pragma once
// Lines with secrets as a person reads them, judged the way a leak is judged on a screen: no 6
// characters of a secret in a row left readable once the hits are masked, and the words that
// must stay shown left as they are. Lines are laid on the fixtures' character grid; extra
// spaces are gaps the reading left.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/unicode.hpp"
#include "fixtures.hpp"

namespace vellora::secrets::fixtures {

struct Case {
  std::vector<std::string> lines;
  std::vector<std::string> secrets;  // none of these may leave 6 characters in a row readable
  std::vector<std::string> shown;    // words that must stay as they are
};

// The lines with every hidden character replaced by U+2022, words joined without spaces.
inline std::string masked_text(const std::vector<reading::TextLine>& lines) {
  std::vector<std::u32string> words;
  std::vector<std::vector<std::u32string>> all;
  for (const auto& line : lines) {
    all.emplace_back();
    for (const auto& w : line)
      all.back().push_back(unicode::to_scalars(w.text));
  }
  for (const SecretHit& h : find_secrets(lines))
    for (uint64_t c = h.start; c < h.end && c < all[h.line][h.word].size(); ++c)
      all[h.line][h.word][c] = U'\u2022';
  std::u32string out;
  for (const auto& line : all) {
    for (const auto& w : line)
      out += w + U' ';
    out += U'\n';
  }
  return unicode::to_utf8(out);
}

// Whether 6 characters of the secret in a row (spaces left out) stand in the text, spaces left
// out too.
inline bool readable(const std::string& text, const std::string& secret) {
  std::u32string t, s;
  for (char32_t c : unicode::to_scalars(text))
    if (c != U' ' && c != U'\n')
      t += c;
  for (char32_t c : unicode::to_scalars(secret))
    if (c != U' ')
      s += c;
  for (size_t i = 0; i + 6 <= s.size(); ++i)
    if (t.find(s.substr(i, 6)) != std::u32string::npos)
      return true;
  return false;
}

inline void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::vector<reading::TextLine> lines;
    std::string shown_lines;
    for (size_t i = 0; i < c.lines.size(); ++i) {
      lines.push_back(grid_line(c.lines[i], static_cast<uint32_t>(i)));
      shown_lines += c.lines[i] + " | ";
    }
    const std::string text = masked_text(lines);
    for (const auto& s : c.secrets)
      EXPECT_FALSE(readable(text, s)) << shown_lines << "\n  read as: " << text;
    for (const auto& w : c.shown)
      EXPECT_NE(text.find(w + " "), std::string::npos) << w << " in " << shown_lines;
  }
}

}  // namespace vellora::secrets::fixtures
