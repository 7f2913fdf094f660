// Families that know a secret by its own shape: private-key blocks, provider token formats,
// random-looking tokens and payment card numbers.
#include <algorithm>
#include <array>
#include <string_view>

#include "secrets/ascii.hpp"
#include "secrets/families.hpp"
#include "secrets/patterns.hpp"
#include "secrets/words.hpp"

namespace vellora::secrets::detail {
namespace {

constexpr auto is_ascii_digit = ascii::is_digit;
constexpr auto is_ascii_alnum = ascii::is_alnum;
bool in_token_alphabet(char c) {
  return is_ascii_alnum(c) || c == '+' || c == '-' || c == '/' || c == '=' || c == '_' || c == '~';
}

// Hides every word's share of the bytes [from, to) of the joined line.
void hide_joined_range(const reading::TextLine& words, uint64_t line, size_t from, size_t to,
                       Hits& hits) {
  size_t offset = 0;
  for (size_t w = 0; w < words.size(); ++w) {
    const std::string_view text = words[w].text;
    const size_t b0 = std::max(from, offset);
    const size_t b1 = std::min(to, offset + text.size());
    if (b0 < b1)
      hits.push_back(span_hit(line, w, text, b0 - offset, b1 - offset));
    offset += text.size() + 1;
  }
}

struct TokenShape {
  size_t digits = 0;
  bool upper = false;
  bool lower = false;
  bool token_alphabet_only = true;
};

TokenShape shape_of(std::string_view t) {
  TokenShape s;
  for (char c : t) {
    s.digits += is_ascii_digit(c);
    s.upper = s.upper || (c >= 'A' && c <= 'Z');
    s.lower = s.lower || (c >= 'a' && c <= 'z');
    s.token_alphabet_only = s.token_alphabet_only && in_token_alphabet(c);
  }
  return s;
}

size_t distinct_symbols(std::string_view t) {
  std::vector<std::string_view> seen;
  for (size_t i = 0; i < t.size();) {
    const size_t next = i + std::max<size_t>(1, byte_offset(t.substr(i), 1));
    const std::string_view c = t.substr(i, next - i);
    i = next;
    if (c.size() == 1 && is_ascii_alnum(c[0]))
      continue;
    if (std::find(seen.begin(), seen.end(), c) == seen.end())
      seen.push_back(c);
  }
  return seen.size();
}

// Calls, indexes, tags and blocks: an opening bracket before a closing one of its pair.
bool looks_like_code(std::string_view t) {
  static constexpr std::array<std::pair<char, char>, 4> kPairs = {
      {{'(', ')'}, {'[', ']'}, {'{', '}'}, {'<', '>'}}};
  for (const auto& [open, close] : kPairs) {
    const size_t first_open = t.find(open);
    const size_t last_close = t.rfind(close);
    if (first_open != t.npos && last_close != t.npos && first_open < last_close)
      return true;
  }
  return t.find("::") != t.npos || t.find("=>") != t.npos;
}

// Whether the word, or a word it is glued to on its left, looks like a URL or a host name.
bool glued_to_url(const reading::TextLine& words, size_t w, LineWidth& width) {
  size_t k = w;
  while (true) {
    if (looks_like_url(trim_token(words[k].text)))
      return true;
    if (k == 0)
      return false;
    const double gap = static_cast<double>(words[k].x) -
                       (static_cast<double>(words[k - 1].x) + static_cast<double>(words[k - 1].w));
    if (gap > 0.8 * width.get())
      return false;
    --k;
  }
}

// Commit ids, digests and UUIDs are lower-case hexadecimal; the reading turns a few of their
// glyphs into look-alikes (B for 8, O for 0, l for 1), which makes them look random. A random
// token holds a hexadecimal character at about one place in four, a digest (misread or not) at
// more than two in three.
bool looks_like_digest(std::string_view t) {
  size_t alnum = 0, hex = 0;
  for (char c : t) {
    if (!is_ascii_alnum(c))
      continue;
    ++alnum;
    hex += is_ascii_digit(c) || (c >= 'a' && c <= 'f');
  }
  return alnum >= 16 && hex * 100 >= alnum * 70;
}

// A path or a URL's path: two slashes or more, one of its parts a word (users, lib, avatar).
bool looks_like_path(std::string_view t) {
  if (std::count(t.begin(), t.end(), '/') < 2)
    return false;
  size_t begin = 0;
  while (begin <= t.size()) {
    const size_t end = std::min(t.find('/', begin), t.size());
    const std::string_view part = t.substr(begin, end - begin);
    const bool word =
        part.size() >= 3 &&
        std::all_of(part.begin(), part.end(), [](char c) { return c >= 'a' && c <= 'z'; }) &&
        part.find_first_of("aeiouy") != part.npos;
    if (word)
      return true;
    begin = end + 1;
  }
  return false;
}

bool passes_luhn(std::string_view digits) {
  uint32_t sum = 0;
  size_t position = 0;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (!is_ascii_digit(*it))
      return false;
    const uint32_t d = static_cast<uint32_t>(*it - '0');
    ++position;
    if (position % 2 == 1) {
      sum += d;
    } else {
      sum += d < 5 ? 2 * d : 2 * d - 9;
    }
  }
  return sum % 10 == 0;
}

bool has_digit_run(std::string_view text, size_t at_least) {
  size_t run = 0;
  for (char c : text) {
    run = is_ascii_digit(c) ? run + 1 : 0;
    if (run >= at_least)
      return true;
  }
  return false;
}

bool has_non_ascii(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return (c & 0x80) != 0; });
}

}  // namespace

bool misread_token_run(std::string_view t) {
  if (t.size() < 24 || looks_like_digest(t) || looks_like_path(t))
    return false;
  const TokenShape s = shape_of(t);
  if (!s.token_alphabet_only || !s.upper || !s.lower || s.digits < 1 || ascii_entropy(t) < 3.8)
    return false;
  // An identifier strings words together (getUserAccountSettings2): most of its letters are in
  // pieces that read as words. A random token's capitals fall anywhere.
  size_t letters = 0, in_words = 0;
  for (size_t i = 0; i < t.size();) {
    const auto lower = [&](size_t k) { return k < t.size() && t[k] >= 'a' && t[k] <= 'z'; };
    const bool upper = t[i] >= 'A' && t[i] <= 'Z';
    if (!upper && !lower(i)) {
      ++i;
      continue;
    }
    size_t e = i + 1;
    while (lower(e))
      ++e;
    const std::string_view piece = t.substr(i, e - i);
    letters += piece.size();
    if (piece.size() >= 3 && piece.find_first_of("aeiouy", 1) != piece.npos)
      in_words += piece.size();
    i = e;
  }
  return 2 * in_words < letters;
}

bool token_shaped_run(std::string_view t) {
  if (t.size() < 24 || looks_like_digest(t) || looks_like_path(t))
    return false;
  const TokenShape s = shape_of(t);
  return s.token_alphabet_only && s.upper && s.lower && s.digits >= 2 && ascii_entropy(t) >= 3.6;
}

bool symbolic_token(std::string_view t) {
  const TokenShape s = shape_of(t);
  return s.upper && s.lower && s.digits >= 1 && char_count(t) >= 16 && !looks_like_code(t) &&
         distinct_symbols(t) >= 3 && ascii_entropy(t) >= 3.8;
}

double LineWidth::get() {
  if (!width_)
    width_ = median_char_width(words_);
  return *width_;
}

namespace {

// Hides the key text of a block's body on this line; the markers' armour dashes are no part of
// the key.
void hide_block_body(std::string_view joined, const reading::TextLine& words, uint64_t line,
                     size_t body, size_t body_end, Hits& hits) {
  while (body < body_end && joined[body] == '-')
    ++body;
  while (body_end > body && joined[body_end - 1] == '-')
    --body_end;
  hide_joined_range(words, line, body, body_end, hits);
}

}  // namespace

std::vector<Span> key_block_step(bool& in_block, std::string_view joined,
                                 const reading::TextLine& words, uint64_t line, Hits& hits) {
  std::vector<Span> blocks;
  Groups g;
  size_t start = 0;  // where the open block's part of this line starts
  size_t body = 0;   // where its key text starts
  if (in_block) {
    if (!PatternSet::key_end().find(joined, 0, g) && !PatternSet::key_begin().find(joined, 0, g)) {
      for (size_t w = 0; w < words.size(); ++w)
        hits.push_back(whole_hit(line, w, words[w].text));
      blocks.push_back({0, joined.size(), true});
      return blocks;
    }
  } else {
    if (!PatternSet::key_begin().find(joined, 0, g))
      return blocks;
    start = g[0].begin;
    body = g[0].end;
    in_block = true;
  }
  // A block's body runs to its end marker, or to a begin marker that stands first (a block
  // whose end was lost), or to the end of the line. A key shown on one line (a key file's
  // string with escaped line breaks) opens and closes its block there.
  while (in_block) {
    Groups end;
    Groups next;
    const bool ends = PatternSet::key_end().find(joined, body, end);
    const bool restarts =
        PatternSet::key_begin().find(joined, body, next) && (!ends || next[0].begin < end[0].begin);
    const size_t stop = restarts ? next[0].begin : ends ? end[0].begin : joined.size();
    hide_block_body(joined, words, line, body, stop, hits);
    if (restarts) {
      blocks.push_back({start, next[0].begin, true});
      start = next[0].begin;
      body = next[0].end;
      continue;
    }
    if (!ends) {
      blocks.push_back({start, joined.size(), true});
      break;
    }
    blocks.push_back({start, end[0].end, true});
    in_block = false;
    if (PatternSet::key_begin().find(joined, end[0].end, next)) {
      start = next[0].begin;
      body = next[0].end;
      in_block = true;
    }
  }
  return blocks;
}

void provider_step(uint64_t line, const reading::TextLine& words, size_t w, Hits& hits) {
  const std::string_view text = words[w].text;
  Groups g;
  if (!PatternSet::provider_prefixes().find(text, 0, g))
    return;
  for (const Regex* pattern : PatternSet::providers()) {
    size_t from = 0;
    while (pattern->find(text, from, g)) {
      hits.push_back(span_hit(line, w, text, g[0].begin, g[0].end));
      if (g[0].end == g[0].begin) {
        from = g[0].end + std::max<size_t>(1, byte_offset(text.substr(g[0].end), 1));
      } else {
        from = g[0].end;
      }
      if (from > text.size())
        break;
    }
  }
}

void bare_token_step(uint64_t line, const reading::TextLine& words, size_t w, LineWidth& width,
                     Hits& hits) {
  std::string_view t = trim_token(words[w].text);
  // A token that stands where a key name would keeps its colon or equals sign; once the word
  // has a hit (its value), only the part before the operator is judged here.
  const bool key_part = !hits.empty() && hits.back().line == line && hits.back().word == w;
  if (key_part) {
    const size_t op = t.find_first_of(":=");
    if (op == t.npos)
      return;
    t = trim_token(t.substr(0, op));
  }
  while (!t.empty() && (t.back() == ':' || t.back() == '='))
    t.remove_suffix(1);
  t = trim_token(t);
  // The cheap tests come first; the result is the same in any order.
  if (t.size() < 16 || t.find("://") != t.npos)
    return;
  // A sign the reading put for the token's first character (`@` for a Q or a 0, `|` or a
  // bracket for an l) is judged as the letter it stands for.
  std::string lead;
  if (!key_part && (t.front() == '@' || t.front() == '|' || t.front() == '[' || t.front() == ']')) {
    lead = std::string(t);
    lead.front() = 'l';
    t = lead;
  }
  const size_t n = char_count(t);
  const TokenShape s = shape_of(t);
  if (!s.upper || !s.lower)
    return;
  if (s.token_alphabet_only) {
    if (n < 24 || s.digits < 2 || ascii_entropy(t) < 3.6)
      return;
  } else if (!symbolic_token(t)) {
    return;
  }
  if (glued_to_url(words, w, width))
    return;
  if (looks_like_digest(t) || looks_like_path(t))
    return;
  if (key_part) {
    const size_t at = words[w].text.find(t);
    hits.push_back(span_hit(line, w, words[w].text, at, at + t.size()));
    return;
  }
  hits.push_back(whole_hit(line, w, words[w].text));
}

void card_run_step(uint64_t line, const reading::TextLine& words, size_t w, Hits& hits) {
  const std::string_view text = words[w].text;
  // Both checks only skip words that cannot match.
  if (!has_digit_run(text, 15) && !has_non_ascii(text))
    return;
  Groups g;
  if (!PatternSet::card_run().find(text, 0, g))
    return;
  if (!passes_luhn(text.substr(g[0].begin, g[0].end - g[0].begin)))
    return;
  hits.push_back(span_hit(line, w, text, g[0].begin, g[0].end));
}

void grouped_card_step(uint64_t line, const reading::TextLine& words, size_t w, Hits& hits) {
  const std::string_view text = words[w].text;
  if (text.size() < 14)
    return;
  Groups g;
  if (!PatternSet::card().find(text, 0, g))
    return;
  hits.push_back(span_hit(line, w, text, g[0].begin, g[0].end));
}

void digit_group_step(uint64_t line, const reading::TextLine& words, Hits& hits) {
  const size_t count = words.size();
  size_t s = 0;
  while (s < count) {
    size_t total = 0;
    size_t i = s;
    while (i < count) {
      // A word without a digit never joins: its group is empty or holds something else.
      if (words[i].text.find_first_of("0123456789") == std::string::npos)
        break;
      // A group read with the cursor after it (`8531_`), or with a digit the reading could not
      // make out (`549?`), is still the number's.
      std::string_view group = trim_token(words[i].text);
      while (!group.empty() && group.back() == '_')
        group.remove_suffix(1);
      const bool digits = std::all_of(group.begin(), group.end(),
                                      [](char c) { return is_ascii_digit(c) || c == '?'; }) &&
                          std::count(group.begin(), group.end(), '?') <= 1;
      const bool length_ok = i == s ? group.size() == 4 : group.size() >= 1 && group.size() <= 6;
      if (!digits || !length_ok || total + group.size() > 19)
        break;
      total += group.size();
      ++i;
    }
    if (i - s >= 3 && total >= 13) {
      for (size_t k = s; k < i; ++k)
        hits.push_back(whole_hit(line, k, words[k].text));
      s = i;
    } else {
      s = s + 1;
    }
  }
}

}  // namespace vellora::secrets::detail
