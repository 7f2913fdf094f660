// Values whose name stands elsewhere than right before them with an operator: under or beside a
// label, in a format's own place for it (.netrc, .pgpass, a directive of a server's
// configuration, a name/value pair, a declared variable's default), on the line after the
// command that printed it, and key text whose armour is off the screen. A person reads such a
// value with the name that gives it meaning, and so does the detector.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>

#include "secrets/ascii.hpp"
#include "secrets/families.hpp"
#include "secrets/keys.hpp"
#include "secrets/noise.hpp"
#include "secrets/words.hpp"

namespace vellora::secrets::detail {
namespace {

using ascii::is_alnum;
using ascii::is_digit;
using ascii::is_lower;
using ascii::is_upper;

std::string folded(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), ascii::lower);
  return out;
}

// The word without quotes, brackets, commas and a trailing colon or equals sign.
std::string_view bare(std::string_view raw) {
  std::string_view t = trim_token(raw);
  while (!t.empty() && (t.back() == ':' || t.back() == '=' || t.back() == ','))
    t.remove_suffix(1);
  return trim_token(t);
}

bool is_prompt(std::string_view raw) {
  const std::string_view t = trim_space(raw);
  if (t.empty())
    return false;
  const char last = t.back();
  return (last == '$' || last == '#' || last == '%' || last == '>') &&
         (t.size() == 1 || t.find('@') != t.npos || t.find(':') != t.npos || t.find('~') != t.npos);
}

double gap(const reading::TextWord& left, const reading::TextWord& right) {
  return double(right.x) - (double(left.x) + double(left.w));
}

void hide_words(uint64_t line, const reading::TextLine& words, size_t from, size_t to, Hits& hits) {
  for (size_t k = from; k < to && k < words.size(); ++k)
    hits.push_back(whole_hit(line, k, words[k].text));
}

// The value at word `v` and the pieces of it the reading cut off after it (at most three).
size_t value_extent(const reading::TextLine& words, size_t v) {
  size_t end = v + 1;
  while (end < words.size() && end < v + 4 &&
         (is_token_fragment(words[end].text) || password_piece(words[end].text)))
    ++end;
  return end;
}

// A field's text caret after its value comes back as a word of its own, a bar or a letter
// like one: the value's words are those before it.
reading::TextLine without_caret(const reading::TextLine& words) {
  if (words.size() < 2)
    return words;
  const std::string_view last = trim_space(words.back().text);
  if (last.size() != 1 || std::string_view("|Il[]!").find(last[0]) == std::string_view::npos)
    return words;
  return reading::TextLine(words.begin(), words.end() - 1);
}

// Whether a value that a format or a label names is to be hidden: a value given to its key would
// be, the reading's brackets and bars inside it read as the letters they stand for, and a sign
// it opens with (`%oDg%6nrka`) its own rather than a template's.
bool named_secret(std::string_view raw, KeyClass key) {
  std::string v = with_thin_letters(trim_space(raw));
  const size_t first = v.find_first_not_of("\"'");
  if (first != v.npos && v[first] == '%' && v.find("%(") == v.npos && v.find("%s") == v.npos)
    v[first] = 'x';
  return is_secret_value(v, key);
}

// A value no word or name looks like: ten characters or more of three classes at least.
bool random_looking(std::string_view raw) {
  const std::string_view t = trim_token(raw);
  const int classes = std::any_of(t.begin(), t.end(), is_digit) +
                      std::any_of(t.begin(), t.end(), is_upper) +
                      std::any_of(t.begin(), t.end(), is_lower) +
                      std::any_of(t.begin(), t.end(), [](char c) { return !is_alnum(c); });
  return char_count(t) >= 10 && classes >= 3 && !is_ordinary_word(t) && !looks_like_url(t) &&
         t.find('/') == t.npos && t.find(' ') == t.npos && is_secret_value(t, KeyClass::strong);
}

// A value given its meaning by a key of class `key` somewhere else, with the pieces the reading
// cut it into.
void judge_value(uint64_t line, const reading::TextLine& words, size_t v, KeyClass key,
                 Hits& hits) {
  if (v >= words.size())
    return;
  Hits found = value_hits_from_word(line, words, v, key);
  if (found.empty() && named_secret(words[v].text, key))
    found.push_back(whole_hit(line, v, words[v].text));
  if (found.empty())
    return;
  hits.insert(hits.end(), found.begin(), found.end());
  const size_t last = found.back().word;
  const std::string_view t = trim_token(words[last].text);
  if (!t.empty() && (t.back() == '"' || t.back() == '\'') && last > v)
    return;
  hide_words(line, words, last + 1, value_extent(words, last), hits);
}

// A line that holds only a label: a few words that together name a secret (`Signing secret`,
// `API key:`, `Password`), none of them a value.
KeyClass label_only(const reading::TextLine& words) {
  if (words.empty() || words.size() > 3)
    return KeyClass::none;
  std::string joined;
  for (size_t k = 0; k < words.size(); ++k) {
    const std::string_view t = trim_space(words[k].text);
    const size_t op = t.find_first_of(":=");
    // Only the label's last word may end in its colon; a field's name before a value is no label.
    if (op != t.npos && (op + 1 < t.size() || k + 1 < words.size()))
      return KeyClass::none;
    if (!std::all_of(t.begin(), t.end(), [](char c) {
          return is_alnum(c) || c == '_' || c == '-' || c == ':' || c == '*' || c == ' ';
        }))
      return KeyClass::none;
    joined += bare(t);
    joined += ' ';
  }
  // The label names the secret at its end (`Signing secret`, `API key`); a key followed by a word
  // is a directive and its value (`requirepass foobared`).
  if (classify_key(bare(words.back().text)) == KeyClass::none)
    return KeyClass::none;
  return classify_key(joined);
}

// Whether the line below lies under the label: its first word starts within a few characters of
// the label's left edge, as a field under its label does.
bool stands_under(const reading::TextLine& label, const reading::TextLine& below) {
  const double cw = median_char_width(label);
  return std::abs(double(below.front().x) - double(label.front().x)) <= 4 * cw;
}

// A value under a label (the next line, one word or a quoted one), or beside it on the line
// across a gap wider than a space, as a form's field or a table's cell stands.
void label_values(const Lines& lines, uint64_t line, Hits& hits) {
  const reading::TextLine& words = lines[line];
  if (const KeyClass key = label_only(words); key != KeyClass::none) {
    // The value under it, one word or the pieces the reading cut it into.
    if (line + 1 < lines.size() && !lines[line + 1].empty() && lines[line + 1].size() <= 4 &&
        stands_under(words, lines[line + 1])) {
      const reading::TextLine below = without_caret(lines[line + 1]);
      const std::string_view v = trim_token(below[0].text);
      if (v.find_first_of(":=") != v.npos)
        return;  // a field of its own
      if (key != KeyClass::strong && !has_mixed_classes(v))
        return;
      if (value_extent(below, 0) == below.size()) {
        // The pieces the reading cut the value into are judged together: the first may be
        // too short to be one on its own.
        std::string joined;
        for (const auto& w : below)
          joined += trim_token(w.text);
        if (below.size() > 1 && named_secret(joined, key))
          hide_words(line + 1, below, 0, below.size(), hits);
        else
          judge_value(line + 1, below, 0, key, hits);
      } else if (std::any_of(below.begin() + 1, below.end(),
                             [](const auto& w) { return random_looking(w.text); })) {
        // A piece spelt with a sign no token holds (a `¢` the reading put for a letter) ends
        // the run of pieces: the first is judged as the value, and each later one that looks
        // random by itself is the value's too.
        judge_value(line + 1, below, 0, key, hits);
        for (size_t k = 1; k < below.size(); ++k)
          if (random_looking(below[k].text))
            judge_value(line + 1, below, k, key, hits);
      }
    }
    return;
  }
  // Beside: the label's words, a gap of more than two characters, then the value alone.
  const double cw = median_char_width(words);
  for (size_t v = 1; v < words.size() && v <= 3; ++v) {
    if (gap(words[v - 1], words[v]) <= 2.5 * cw)
      continue;
    const reading::TextLine label(words.begin(), words.begin() + std::ptrdiff_t(v));
    const KeyClass key = label_only(label);
    if (key == KeyClass::none || value_extent(words, v) < without_caret(words).size())
      return;
    judge_value(line, words, v, key, hits);
    return;
  }
}

// `- name: DB_PASSWORD` then `value: "…"`; `{"name": "API_TOKEN", "value": "…"}`; and the
// declared variable whose default is its value (`variable "db_password" {` … `default = "…"`).
void named_values(const Lines& lines, uint64_t line, Hits& hits) {
  const reading::TextLine& words = lines[line];
  for (size_t w = 0; w + 1 < words.size(); ++w) {
    const std::string field = folded(bare(words[w].text));
    const bool name_field = field == "name" || field == "key" || field == "parameterkey";
    // `variahle`: the reading takes a b for an h.
    const bool variable = field.rfind("varia", 0) == 0 && field.size() == 8 && w == 0;
    if (!name_field && !variable)
      continue;
    if (name_field && words[w].text.find_first_of(":=") == std::string::npos)
      continue;
    const std::string_view name = bare(words[w + 1].text);
    KeyClass key = classify_key(name);
    // An environment's name the reading spelt wrong (`NB_PASSWORND`, `DR_P*SSWORD`) still gives
    // a random value its meaning.
    const bool env_name = name.size() >= 4 && std::all_of(name.begin(), name.end(), [](char c) {
                            return is_upper(c) || is_digit(c) || c == '_' || c == '*';
                          });
    if (key == KeyClass::none && !env_name)
      continue;
    // Where the value's field stands: on this line after the name, or on the lines below, up
    // to a block's end.
    const size_t reach = variable ? 8 : 2;
    for (uint64_t l = line; l < lines.size() && l <= line + reach; ++l) {
      const reading::TextLine& in = lines[l];
      const size_t from = l == line ? w + 2 : 0;
      if (l > line && !in.empty() && trim_space(in.front().text) == "}")
        return;
      for (size_t k = from; k < in.size(); ++k) {
        const std::string_view raw = in[k].text;
        const size_t op = raw.find_first_of(":=");
        const std::string f = folded(bare(raw.substr(0, op == raw.npos ? raw.size() : op)));
        const bool value_field = variable ? f.rfind("default", 0) == 0 && f.size() <= 8
                                          : f == "value" || f == "parametervalue" || f == "val";
        if (!value_field)
          continue;
        if (op != raw.npos && op + 1 < raw.size()) {
          const std::string_view v = raw.substr(op + 1);
          if (key == KeyClass::none ? random_looking(v) : named_secret(v, key)) {
            hits.push_back(span_hit(l, k, raw, op + 1, raw.size()));
            hide_words(l, in, k + 1, value_extent(in, k), hits);
          }
        } else {
          // The operator ends the word or stands alone after it.
          // The operator ends the word or stands alone after it, an equals sign read as a dash.
          size_t v = k + 1;
          if (op == raw.npos && v < in.size() &&
              (in[v].text == "=" || in[v].text == ":" || in[v].text == ":=" || in[v].text == "-"))
            ++v;
          if (key != KeyClass::none)
            judge_value(l, in, v, key, hits);
          else if (v < in.size() && random_looking(in[v].text))
            hide_words(l, in, v, value_extent(in, v), hits);
        }
        return;
      }
    }
  }
}

constexpr std::array<std::string_view, 5> kDirectives = {"requirepass", "masterauth", "psk",
                                                         "wpa-psk", "password"};

// Formats whose value stands after its name with a space: a .netrc entry (`machine … login …
// password …`), a server's directive (`requirepass …`), and a password named in prose before
// a value no word looks like (`master password 24@!!DZnBX7`).
void spaced_pairs(const reading::TextLine& words, uint64_t line, Hits& hits) {
  bool netrc = false;
  for (const auto& w : words) {
    const std::string f = folded(bare(w.text));
    netrc = netrc || f == "machine" || f == "login" || f == "default";
  }
  for (size_t w = 0; w + 1 < words.size(); ++w) {
    const std::string_view raw = trim_space(words[w].text);
    if (raw.find_first_of(":=") != raw.npos)
      continue;
    const std::string f = folded(bare(raw));
    const bool secret_word = f == "password" || f == "passwd" || f == "passphrase";
    const std::string_view next = words[w + 1].text;
    if (next.find_first_of(":=") == 0)
      continue;  // an operator after all: the assignment's own rules judge it
    if (netrc && secret_word) {
      judge_value(line, words, w + 1, KeyClass::strong, hits);
      continue;
    }
    const bool quoted = next.front() == '"' || next.front() == '\'';
    const bool directive =
        w == 0 && (words.size() <= 3 || quoted) &&
        std::find(kDirectives.begin(), kDirectives.end(), f) != kDirectives.end() &&
        std::all_of(raw.begin(), raw.end(), [](char c) { return !is_upper(c); });
    if (directive) {
      judge_value(line, words, w + 1, KeyClass::strong, hits);
      continue;
    }
    if (!secret_word && classify_key(bare(raw)) != KeyClass::strong)
      continue;
    // In prose, only a value no word looks like: three classes of characters at least.
    const size_t end = value_extent(words, w + 1);
    std::string value;
    for (size_t k = w + 1; k < end; ++k)
      value += trim_token(words[k].text);
    const int classes = std::any_of(value.begin(), value.end(), is_digit) +
                        std::any_of(value.begin(), value.end(), is_upper) +
                        std::any_of(value.begin(), value.end(), is_lower) +
                        std::any_of(value.begin(), value.end(), [](char c) {
                          return !is_alnum(c) && static_cast<unsigned char>(c) < 0x80;
                        });
    if (char_count(value) >= 8 && classes >= 3 && !is_ordinary_word(words[w + 1].text) &&
        !looks_like_url(value) && value.find('(') == value.npos && value.front() != '$' &&
        value.front() != '<' && value.front() != '-' && is_secret_value(value, KeyClass::strong))
      hide_words(line, words, w + 1, end, hits);
  }
}

// A .pgpass line, `host:port:database:user:password`: the last field is the password. The
// reading may put a space after a colon; the fields are found in the line's words put together.
void pgpass_fields(const reading::TextLine& words, uint64_t line, Hits& hits) {
  if (words.size() > 7)
    return;
  std::string raw;
  std::vector<size_t> starts;
  for (size_t w = 0; w < words.size(); ++w) {
    // Only a space after a colon is the reading's.
    if (w > 0 && words[w - 1].text.back() != ':' && words[w - 1].text.back() != '.' &&
        words[w].text.front() != ':')
      return;
    starts.push_back(raw.size());
    raw += words[w].text;
  }
  if (std::count(raw.begin(), raw.end(), ':') != 4 || raw.find("://") != raw.npos)
    return;
  std::array<size_t, 4> colon{};
  size_t from = 0;
  for (size_t& c : colon) {
    c = raw.find(':', from);
    if (c == raw.npos || c == from)
      return;
    from = c + 1;
  }
  if (colon[3] + 1 >= raw.size())
    return;
  const std::string_view port = std::string_view(raw).substr(colon[0] + 1, colon[1] - colon[0] - 1);
  if (!(port == "*" || std::all_of(port.begin(), port.end(), is_digit)))
    return;
  // An IPv6 address has groups of hex digits; a time has digits only.
  const bool hex_groups = std::all_of(raw.begin(), raw.end(), [](char c) {
    return is_digit(c) || c == ':' || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
  if (hex_groups || raw.find_first_of(" \t") != raw.npos)
    return;
  const size_t pass = colon[3] + 1;
  for (size_t w = 0; w < words.size(); ++w) {
    const size_t b = starts[w], e = b + words[w].text.size();
    if (e <= pass)
      continue;
    hits.push_back(span_hit(line, w, words[w].text, pass > b ? pass - b : 0, e - b));
  }
}

// The commands that print a stored secret alone on their first line of output.
bool prints_a_secret(const reading::TextLine& words) {
  for (size_t w = 0; w < words.size(); ++w) {
    const std::string f = folded(bare(words[w].text));
    const bool first = w == 0 || is_prompt(words[w - 1].text) || words[w - 1].text == "sudo";
    if (!first)
      continue;
    const std::string next = w + 1 < words.size() ? folded(bare(words[w + 1].text)) : "";
    if ((f == "pass" || f == "gopass") && w + 2 < words.size() && next == "show")
      return words[w + 2].text.front() != '-' || w + 3 < words.size();
    // `pass email/work`: an entry's name straight after the command.
    static constexpr std::array<std::string_view, 13> kSubcommands = {
        "init", "ls",   "list",     "find", "search", "grep", "insert",
        "add",  "edit", "generate", "rm",   "mv",     "git"};
    if (f == "pass" && w + 2 == words.size() && !next.empty() && next.front() != '-' &&
        std::find(kSubcommands.begin(), kSubcommands.end(), next) == kSubcommands.end())
      return true;
    if (f == "secret-tool" && next == "lookup")
      return true;
    if (f == "op" && next == "read")
      return true;
  }
  return false;
}

void printed_secrets(const Lines& lines, uint64_t line, Hits& hits) {
  if (line == 0 || lines[line].empty() || lines[line].size() > 3 ||
      !prints_a_secret(lines[line - 1]))
    return;
  const reading::TextLine& words = lines[line];
  if (is_prompt(words.front().text))
    return;
  // An error names what it could not find in words of prose.
  const std::string first = folded(words.front().text);
  if (first.rfind("error", 0) == 0 || first.rfind("usage", 0) == 0)
    return;
  const std::string_view t = trim_token(words.front().text);
  if (t.empty() || (words.size() == 1 && is_ordinary_word(t) && char_count(t) < 6))
    return;
  hide_words(line, words, 0, words.size(), hits);
}

// Key text: letters, digits, + / and = padding, as long as a line of an armoured key.
bool key_text_line(std::string_view raw, size_t shortest) {
  const std::string_view t = trim_token(raw);
  if (char_count(t) < shortest || char_count(t) > 80)
    return false;
  size_t misread = 0;
  for (char c : t) {
    if (is_alnum(c) || c == '+' || c == '/' || c == '=')
      continue;
    // The cursor's cell and a glyph the reading did not know: a few are still the key's text.
    ++misread;
  }
  // Base64 pads with = at its end only.
  const size_t eq = t.find('=');
  if (misread > 2 || (eq != t.npos && t.find_first_not_of('=', eq) != t.npos))
    return false;
  const bool digit = std::any_of(t.begin(), t.end(), is_digit);
  const bool upper = std::any_of(t.begin(), t.end(), is_upper);
  const bool lower = std::any_of(t.begin(), t.end(), is_lower);
  const size_t hex = size_t(std::count_if(
      t.begin(), t.end(), [](char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }));
  // Random text of n characters from 64 holds close to log2(n) bits a character, up to 6.
  const double bits = std::min(4.5, 0.8 * std::log2(double(t.size())));
  return digit && upper && lower && 10 * hex < 8 * t.size() && ascii_entropy(t) >= bits;
}

}  // namespace

void labelled_value_step(const Lines& lines, uint64_t line, Hits& hits) {
  const reading::TextLine& words = lines[line];
  if (words.empty())
    return;
  label_values(lines, line, hits);
  named_values(lines, line, hits);
  spaced_pairs(words, line, hits);
  pgpass_fields(words, line, hits);
  printed_secrets(lines, line, hits);
}

void key_text_step(const Lines& lines, Hits& hits) {
  // A line of an armoured key is 64 characters (PEM) or 70 (OpenSSH); a line that long of key
  // text alone is a key's, and so are the shorter lines of key text beside it (its last line,
  // or one the reading cut). An editor's line number may stand before it, and the reading may
  // cut the line into a few pieces.
  const auto numbered = [](const reading::TextLine& l) {
    return l.size() >= 2 && std::all_of(l[0].text.begin(), l[0].text.end(), is_digit);
  };
  // The pieces put together; empty where a piece holds anything but key text.
  const auto text_of = [&](const reading::TextLine& l) {
    const size_t first = numbered(l) ? 1 : 0;
    if (l.size() - first == 1)
      return std::string(trim_token(l[first].text));
    std::string t;
    for (size_t k = first; k < l.size(); ++k) {
      const std::string_view piece = trim_token(l[k].text);
      if (!std::all_of(piece.begin(), piece.end(),
                       [](char c) { return is_alnum(c) || c == '+' || c == '/' || c == '='; }))
        return std::string();
      t += piece;
    }
    return t;
  };
  std::vector<bool> full(lines.size(), false);
  for (size_t l = 0; l < lines.size(); ++l)
    full[l] = !lines[l].empty() && lines[l].size() <= 5 && key_text_line(text_of(lines[l]), 56);
  // A key's text is a run of such lines: one alone is as likely a long value of some other kind.
  std::vector<bool> in_run(lines.size(), false);
  for (size_t l = 0; l + 1 < lines.size(); ++l)
    if (full[l] && full[l + 1])
      in_run[l] = in_run[l + 1] = true;
  for (size_t l = 0; l < lines.size(); ++l) {
    if (lines[l].empty() || lines[l].size() > 5)
      continue;
    const bool beside = (l > 0 && in_run[l - 1]) || (l + 1 < lines.size() && in_run[l + 1]);
    if (in_run[l] || (beside && lines[l].size() <= 2 && key_text_line(text_of(lines[l]), 8)))
      hide_words(l, lines[l], numbered(lines[l]) ? 1 : 0, lines[l].size(), hits);
  }
}

}  // namespace vellora::secrets::detail
