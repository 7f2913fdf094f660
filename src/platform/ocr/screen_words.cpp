/*
 * Repairs recognised words in place, one line at a time. median_advance() measures the glyph
 * spacing that rejoin_split_tokens() needs to tell a real space from a cut inside a token, so it
 * has to run first. restore_ascii() works on the text alone and leaves lines without code
 * characters as they are.
 */
#include "platform/ocr/screen_words.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "base/unicode.hpp"

namespace vellora::platform::ocr {
namespace {

// One such character in one word marks the whole line, so quotes in its other words are converted
// too.
bool code_like(const Line& line) {
  constexpr std::string_view kCodeMarks = "=;{}[]<>$/\\|_@#`";
  return std::any_of(line.words.begin(), line.words.end(), [&](const Word& w) {
    return w.text.find_first_of(kCodeMarks) != std::string::npos;
  });
}

std::optional<char32_t> ascii_quote(char32_t c) {
  switch (c) {
    case U'\u2018':  // left and right single quotation marks
    case U'\u2019':
    case U'\u201A':
    case U'\u201B':
    case U'\u2032':  // prime
    case U'\u00B4':  // acute accent
      return U'\'';
    case U'\u201C':  // left and right double quotation marks
    case U'\u201D':
    case U'\u201E':
    case U'\u201F':
    case U'\u2033':  // double prime
      return U'"';
    default:
      return std::nullopt;
  }
}

bool is_dash(char32_t c) {
  return c == U'\u2010' || c == U'\u2011' || c == U'\u2012' || c == U'\u2013' || c == U'\u2014' ||
         c == U'\u2015' || c == U'\u2212';
}

// Letters only, perhaps closed by a mark of prose: two such words side by side are what prose
// is made of, and proportional fonts set their spaces narrower than half a glyph advance, so
// they are never taken for one token.
bool plain_word(const std::string& text) {
  auto scalars = unicode::to_scalars(text);
  if (!scalars.empty() &&
      std::u32string_view(U",.;!?").find(scalars.back()) != std::u32string_view::npos)
    scalars.pop_back();
  // Covers ASCII and accented Latin letters, leaving out the multiplication and division signs.
  // Digits and inner punctuation make a word not plain, and so does a lone mark, which is empty by
  // now.
  return !scalars.empty() && std::all_of(scalars.begin(), scalars.end(), [](char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') ||
           (c >= 0xC0 && c != 0xD7 && c != 0xF7 && c < 0x250);
  });
}

}  // namespace

std::optional<float> median_advance(const std::vector<std::vector<float>>& glyph_lefts) {
  std::vector<float> samples;
  for (const auto& lefts : glyph_lefts)
    for (size_t i = 1; i < lefts.size(); ++i)
      if (lefts[i] > lefts[i - 1])
        samples.push_back(lefts[i] - lefts[i - 1]);
  if (samples.empty())
    return std::nullopt;
  std::nth_element(samples.begin(), samples.begin() + std::ptrdiff_t(samples.size() / 2),
                   samples.end());
  // With an even count this is the upper middle: 4, 6, 9, 10 gives 9.
  return samples[samples.size() / 2];
}

void rejoin_split_tokens(Line& line, float advance) {
  // Written this way round so that an advance that is not a number is refused too.
  if (!(advance > 0) || line.words.size() < 2)
    return;
  std::vector<Word> out;
  for (auto& word : line.words) {
    if (!out.empty()) {
      // This may already be a joined word, so a token cut into three pieces grows back step by
      // step.
      Word& last = out.back();
      const float gap = word.box.x - (last.box.x + last.box.w);
      // With an advance of 10, a gap of 4 joins "foo_" and "bar" but leaves "the" and "cat" apart.
      // Overlapping boxes give a negative gap and count as close.
      if (gap < 0.5f * advance && !(plain_word(last.text) && plain_word(word.text))) {
        // Both far edges are worked out before x and y move, since they depend on the old origin.
        const float right = std::max(last.box.x + last.box.w, word.box.x + word.box.w);
        const float bottom = std::max(last.box.y + last.box.h, word.box.y + word.box.h);
        last.box.x = std::min(last.box.x, word.box.x);
        last.box.y = std::min(last.box.y, word.box.y);
        last.box.w = right - last.box.x;
        last.box.h = bottom - last.box.y;
        last.text += word.text;
        // The joined word is only as sure as its weakest piece.
        last.confidence = std::min(last.confidence, word.confidence);
        continue;
      }
    }
    out.push_back(std::move(word));
  }
  line.words = std::move(out);
}

void restore_ascii(Line& line) {
  if (!code_like(line))
    return;
  for (auto& word : line.words) {
    const auto scalars = unicode::to_scalars(word.text);
    const bool has_typographic = std::any_of(
        scalars.begin(), scalars.end(), [](char32_t c) { return ascii_quote(c) || is_dash(c); });
    if (!has_typographic)
      continue;
    std::u32string out;
    for (char32_t c : scalars) {
      if (auto q = ascii_quote(c))
        out += *q;
      else if (c == U'\u2014' || c == U'\u2015')
        out += U"--";  // two hyphens run together on a screen
      else if (is_dash(c))
        out += U'-';
      else
        out += c;
    }
    word.text = unicode::to_utf8(out);
  }
}

}  // namespace vellora::platform::ocr
