#include "secrets/cut.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "secrets/ascii.hpp"
#include "secrets/keys.hpp"
#include "secrets/words.hpp"

namespace vellora::secrets {
namespace {

constexpr size_t kShortestPiece = 8;

bool in_token_alphabet(char c) {
  return ascii::is_alnum(c) || c == '+' || c == '-' || c == '/' || c == '=' || c == '_' || c == '~';
}

enum class Kind { upper, lower, digit, other };

Kind kind_of(char c) {
  if (ascii::is_upper(c))
    return Kind::upper;
  if (ascii::is_lower(c))
    return Kind::lower;
  if (ascii::is_digit(c))
    return Kind::digit;
  return Kind::other;
}

// A token's alphabet as recognition reads it: a glyph misread as a letter of another script
// ("é" for "e") still stands for one of the token's characters.
bool in_read_alphabet(char c) {
  return in_token_alphabet(c) || static_cast<unsigned char>(c) >= 0x80;
}

constexpr std::string_view kMaskBullet = "\u2022";

// The word's text as a fragment of a token, or empty when it holds anything else (a masked
// value, punctuation inside it other than a bracket or bar read for a thin letter).
std::string_view fragment_of(std::string_view text) {
  const std::string_view t = trim_token(text);
  if (t.empty() || t.find(kMaskBullet) != t.npos)
    return {};
  for (size_t i = 0; i < t.size(); ++i)
    if (!in_read_alphabet(t[i]) && !thin_letter_at(t, i))
      return {};
  return t;
}

// The fragment of the word at the edge: a glyph the edge cuts through reads as anything (a
// backslash, a bar, a quote), so up to two characters outside the alphabet go on that side.
std::string_view edge_fragment(std::string_view text, CutSide side) {
  std::string_view t = trim_token(text);
  for (int cut = 0; cut < 2 && !t.empty(); ++cut) {
    const size_t n = char_count(t);
    const std::string_view c =
        side == CutSide::left ? char_slice(t, 0, 1) : char_slice(t, n - 1, n);
    if (c.size() > 1 ? c != kMaskBullet : in_token_alphabet(c[0]))
      break;
    t = side == CutSide::left ? t.substr(c.size()) : t.substr(0, t.size() - c.size());
  }
  return fragment_of(t);
}

}  // namespace

bool looks_like_token_piece(std::string_view t) {
  if (char_count(t) < kShortestPiece || !std::all_of(t.begin(), t.end(), in_read_alphabet) ||
      t.find(kMaskBullet) != t.npos)
    return false;
  size_t upper = 0, lower = 0, digits = 0, changes = 0;
  // Two capitals in a row after a small letter: "xQRq", rare in words and in camel case, where
  // each capital opens a word.
  bool capitals_inside = false;
  size_t n = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    // A character of another script counts once, by its lead byte.
    if ((static_cast<unsigned char>(t[i]) & 0xC0) == 0x80)
      continue;
    ++n;
    const Kind k = kind_of(t[i]);
    upper += k == Kind::upper;
    lower += k == Kind::lower;
    digits += k == Kind::digit;
    if (i > 0 && k != kind_of(t[i - 1]))
      ++changes;
    if (i >= 2 && k == Kind::upper && kind_of(t[i - 1]) == Kind::upper &&
        kind_of(t[i - 2]) == Kind::lower)
      capitals_inside = true;
  }
  // A random draw changes kind at about six characters in ten. A long piece may hold a long run
  // of one kind (`RVKUALDVYB7AaesWHXwPD`) and still tells by its length: one change in four is
  // enough there; a short one needs one in three. A word or a name changes far less.
  if (upper == 0 || lower == 0 || (n >= 16 ? 4 : 3) * changes < n)
    return false;
  if (digits == 0 && !capitals_inside)
    return false;
  // Eight characters all different give 3 bits; a short piece may repeat one.
  return ascii_entropy(t) >= std::min(3.0, std::log2(double(t.size())) - 0.5);
}

std::vector<SecretHit> find_cut_token(const reading::TextLine& words, uint64_t line, size_t word,
                                      CutSide side, const std::vector<bool>& glued) {
  if (word >= words.size() || edge_fragment(words[word].text, side).empty())
    return {};
  // Away from the edge: to the right of a word cut on its left, else to the left.
  const auto next = [&](size_t w) -> std::optional<size_t> {
    if (side == CutSide::left)
      return w + 1 < words.size() ? std::optional<size_t>(w + 1) : std::nullopt;
    return w > 0 ? std::optional<size_t>(w - 1) : std::nullopt;
  };
  const auto gap = [&](size_t a, size_t b) {
    const reading::TextWord& l = words[std::min(a, b)];
    const reading::TextWord& r = words[std::max(a, b)];
    return double(r.x) - (double(l.x) + double(l.w));
  };
  // The piece as recognition split it: fragments with no space between them, as the picture
  // shows, else closer together than half a character.
  const double space = 0.5 * median_char_width(words);
  const auto together = [&](size_t a, size_t b) {
    const size_t first = std::min(a, b);
    if (first < glued.size())
      return bool(glued[first]);
    return gap(a, b) < space;
  };
  std::vector<size_t> taken{word};
  for (auto w = next(word); w && !fragment_of(words[*w].text).empty() && together(taken.back(), *w);
       w = next(*w))
    taken.push_back(*w);
  const auto fragment = [&](size_t w) {
    return w == word ? edge_fragment(words[w].text, side) : fragment_of(words[w].text);
  };
  std::string piece;
  for (size_t i = 0; i < taken.size(); ++i) {
    // Joined in reading order.
    const size_t w = side == CutSide::left ? taken[i] : taken[taken.size() - 1 - i];
    piece += with_thin_letters(fragment(w));
  }
  if (!looks_like_token_piece(piece))
    return {};
  // Once it is a secret, every further fragment of its alphabet on the line goes with it, up to
  // an assignment's operator: what lies before it is the key name, not the value.
  const auto further = [&](size_t w) {
    const std::string_view t = fragment_of(words[w].text);
    if (t.empty() || t == "=" || t == ":")
      return false;
    return side == CutSide::left || (t.back() != '=' && t.back() != ':');
  };
  for (auto w = next(taken.back()); w && further(*w); w = next(*w))
    taken.push_back(*w);
  std::sort(taken.begin(), taken.end());
  std::vector<SecretHit> hits;
  for (size_t w : taken) {
    // The whole word at the edge: the glyph cut there is part of the secret too.
    const std::string_view text = words[w].text;
    if (w == word) {
      hits.push_back(whole_hit(line, w, text));
      continue;
    }
    const std::string_view t = fragment_of(text);
    const size_t at = size_t(t.data() - text.data());
    hits.push_back(span_hit(line, w, text, at, at + t.size()));
  }
  return hits;
}

}  // namespace vellora::secrets
