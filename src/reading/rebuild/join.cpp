/*
 * Turns the tokens of one visual row into words. Tokens are sorted by x, a character width is
 * estimated from them, and standalone operators are flagged before anything is joined. One pass
 * from left to right then glues each token to the last output word or starts a new one, with gap
 * limits scaled by the character width. Misread digits are corrected last, on the finished words.
 */
#include "reading/rebuild/join.hpp"

#include <algorithm>

#include "reading/ocr/chars.hpp"
#include "reading/ocr/numeric.hpp"

namespace vellora::reading {
namespace {

bool is_lookalike_one(char32_t c) {
  return c == U'I' || c == U'l' || c == U'|';
}
bool is_lookalike_zero(char32_t c) {
  return c == U'O' || c == U'o' || c == U'\u00D8' || c == U'\u00FB';
}

double right_edge(const TextWord& w) {
  return double(uint32_t(w.x + w.w));
}

// Three limits apply in turn. With cw 10, a gap under 2 always glues, and so does an overlap,
// whose gap is negative; one under about 4.7 glues if punctuation touches it; one under 5.5 glues
// if the text reads as a continuation.
bool should_glue(const TextWord& last, const TextWord& cur, double cw) {
  const auto l = to_scalars(last.text);
  const auto f = to_scalars(cur.text);
  const char32_t L = l.empty() ? 0 : l.back();
  const char32_t L2 = l.size() >= 2 ? l[l.size() - 2] : 0;
  const char32_t F = f.empty() ? 0 : f.front();
  const char32_t F2 = f.size() >= 2 ? f[1] : 0;
  const bool has_l = !l.empty(), has_l2 = l.size() >= 2, has_f = !f.empty(), has_f2 = f.size() >= 2;
  const double gap = double(cur.x) - right_edge(last);

  const bool continuation = [&] {
    if (has_f && contains(kLinkChars, F))
      return true;
    // An empty last word passes this test too, since all_of holds for an empty range.
    if (std::all_of(l.begin(), l.end(), [](char32_t c) { return contains(kLinkChars, c); }))
      return true;
    // A trailing link character is not enough by itself: "a/b-" continues into "c", but "well-"
    // does not continue into "known" at this limit.
    if (has_l && contains(kLinkChars, L) &&
        (last.text.find("://") != std::string::npos || last.text.starts_with("www.") ||
         last.text.find_first_of("/\\") != std::string::npos))
      return true;
    // "example." continues into "com" but not into "Com", which may start a sentence.
    if (has_l && L == U'.' && has_f && (is_lowercase(F) || is_digit(F)))
      return true;
    if (has_l && L == U':' && has_l2 && is_digit(L2) && has_f && is_digit(F))
      return true;
    return false;
  }();

  // A call such as "f" before "(x", or a closer before a letter or digit, gets a slightly stricter
  // punctuation limit.
  const bool tight = (has_l && is_alphanumeric(L) && has_f && contains(kOpeners, F) && has_f2 &&
                      is_alphanumeric(F2)) ||
                     (has_l && contains(kClosers, L) && has_f && is_alphanumeric(F));

  double a = tight ? 0.42 : 0.47;
  std::u32string_view trimmed = l;
  while (!trimmed.empty() && (trimmed.back() == U'.' || trimmed.back() == U':'))
    trimmed.remove_suffix(1);
  // Words ending in a full stop or colon are usually followed by a real space, so the limit drops.
  // With cw 10, "Name:" and "Value" stay apart from a gap of 3 on, while "12:" keeps the wider
  // limit.
  if (trimmed.size() >= 2 && std::all_of(trimmed.begin(), trimmed.end(), is_alphabetic)) {
    if (has_l && L == U'.' && has_f && is_uppercase(F))
      a = 0.4;
    else if (has_l && L == U':' && trimmed.size() >= 3)
      a = 0.3;
  }

  if (gap < 0.2 * cw)
    return true;
  if (gap < a * cw && ((has_l && is_ascii_punct(L)) || (has_f && is_ascii_punct(F))))
    return true;
  return gap < 0.55 * cw && continuation;
}

void glue(TextWord& last, const TextWord& cur) {
  // The right and bottom edges are taken before y and the sizes change. The x stays, because
  // tokens arrive sorted and the last word starts leftmost.
  const uint32_t last_right = last.x + last.w, cur_right = cur.x + cur.w;
  const uint32_t last_bottom = last.y + last.h, cur_bottom = cur.y + cur.h;
  last.y = std::min(last.y, cur.y);
  last.w = std::max(last_right, cur_right) - last.x;
  last.h = std::max(last_bottom, cur_bottom) - last.y;
  last.text += cur.text;
  // A token is only as sure as its least sure part.
  last.confidence = std::min(last.confidence, cur.confidence);
}

}  // namespace

std::vector<double> char_width_samples(const std::vector<TextWord>& words) {
  std::vector<double> samples;
  for (const auto& w : words) {
    size_t n = scalar_count(w.text);
    // Very short words are left out because one narrow or wide glyph would distort their average.
    if (n > 2)
      samples.push_back(double(w.w) / double(n));
  }
  return samples;
}

std::optional<double> line_char_width(const std::vector<TextWord>& words) {
  auto samples = char_width_samples(words);
  if (samples.empty())
    return std::nullopt;
  return upper_median(std::move(samples));
}

bool is_operator_char(char32_t c) {
  return contains(kOperatorChars, c);
}

std::vector<bool> standalone_operator_flags(const std::vector<TextWord>& words, double cw) {
  std::vector<bool> flags(words.size(), false);
  // The first and last words are never flagged, as an operator needs a neighbour on both sides.
  for (size_t i = 1; i + 1 < words.size(); ++i) {
    const auto& prev = words[i - 1];
    const auto& word = words[i];
    const auto& next = words[i + 1];
    const auto text = to_scalars(word.text);
    if (text.size() > 2 || !std::all_of(text.begin(), text.end(), is_operator_char))
      continue;
    const auto p = to_scalars(prev.text);
    const auto n = to_scalars(next.text);
    // Operators in a row rule each other out: in "a - - b" neither dash is flagged.
    if (!p.empty() && is_operator_char(p.back()))
      continue;
    if (!n.empty() && is_operator_char(n.front()))
      continue;
    if (double(word.x) - right_edge(prev) >= 0.4 * cw &&
        double(next.x) - right_edge(word) >= 0.4 * cw)
      flags[i] = true;
  }
  return flags;
}

std::string fix_lookalike_digits(std::string_view text) {
  if (text.empty())
    return std::string(text);
  auto chars = to_scalars(text);
  size_t digits = 0, lookalikes = 0;
  for (char32_t c : chars) {
    if (is_digit(c)) {
      ++digits;
    } else if (is_lookalike_one(c) || is_lookalike_zero(c)) {
      ++lookalikes;
    } else if (!contains(kDigitPunct, c)) {
      return std::string(text);
    }
  }
  // Digits must at least match the lookalikes: "1O:3l" has two of each and becomes "10:31", while
  // "IO5" stays. Any other character has already returned the text unchanged.
  if (lookalikes < 1 || lookalikes > digits)
    return std::string(text);
  for (char32_t& c : chars) {
    if (is_lookalike_one(c))
      c = U'1';
    else if (is_lookalike_zero(c))
      c = U'0';
  }
  return to_utf8(chars);
}

TextLine join_tokens(const VisualRow& row) {
  std::vector<TextWord> words = row.words;
  std::stable_sort(words.begin(), words.end(),
                   [](const TextWord& a, const TextWord& b) { return a.x < b.x; });
  double cw = 0;
  if (auto median = line_char_width(words)) {
    cw = *median;
  } else {
    uint32_t tallest = 0;
    for (const auto& w : words)
      tallest = std::max(tallest, w.h);
    // With no word long enough to measure, a character is taken as half as wide as the tallest
    // word is high.
    cw = 0.5 * tallest;
  }
  const auto flags = standalone_operator_flags(words, cw);

  TextLine out;
  bool last_flagged = false;
  for (size_t i = 0; i < words.size(); ++i) {
    // A flagged operator is glued neither to the word before it nor to the one after, which
    // last_flagged ensures.
    if (out.empty() || flags[i] || last_flagged || !should_glue(out.back(), words[i], cw)) {
      out.push_back(words[i]);
      last_flagged = flags[i];
    } else {
      glue(out.back(), words[i]);
    }
  }
  // Done after gluing so that a number is judged whole: "O" alone has no digit, but "O15" becomes
  // "015".
  for (auto& w : out)
    w.text = fix_lookalike_digits(w.text);
  return out;
}

}  // namespace vellora::reading
