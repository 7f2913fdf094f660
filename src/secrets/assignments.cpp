// Families that know a secret by what stands before it: a password in a URL, the value of a
// query parameter or of an assignment to a secret-sounding key, and the word after an
// authorization scheme.
#include <algorithm>
#include <string>
#include <string_view>

#include "secrets/ascii.hpp"
#include "secrets/families.hpp"
#include "secrets/noise.hpp"
#include "secrets/patterns.hpp"
#include "secrets/words.hpp"

namespace vellora::secrets::detail {
namespace {

std::string_view group(std::string_view text, const Span& s) {
  return text.substr(s.begin, s.end - s.begin);
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return fold(x) == fold(y);
         });
}

bool is_lone_operator(std::string_view text) {
  return text == ":=" || text == "=>" || text == ":" || text == "=";
}

// `self.secret = secret`: the value is a variable of the key's own name, not a secret.
bool names_itself(std::string_view key, std::string_view value) {
  const size_t dot = key.find_last_of('.');
  const std::string_view last = dot == key.npos ? key : key.substr(dot + 1);
  return !value.empty() && equals_ignoring_ascii_case(last, value);
}

void append(Hits& hits, const Hits& more) {
  hits.insert(hits.end(), more.begin(), more.end());
}

Hits wrapped_quoted_value_hits(const Lines& lines, uint64_t line, size_t v, KeyClass key);

// The value stands after the key's word: on this line when there is a word left, else as the
// first word of the next line.
// The reading put a space into a call or a member access (`hash_password (form.password)`,
// `request. headers.get("Authorization")`, `request .headers.get(`): the value is code, not a
// secret.
bool code_split_at_a_space(std::string_view value, std::string_view next) {
  // A name has no digits; a random value does, whatever words follow it.
  const auto name = [](char c) { return ascii::is_letter(c) || c == '_' || c == '.'; };
  if (value.size() < 3 || !std::all_of(value.begin(), value.end(), name) || next.empty())
    return false;
  if (next.front() == '(')
    return true;
  if (next.size() > 1 && next.front() == '.' && ascii::is_letter(next[1]) &&
      next.find('(') != next.npos)
    return true;
  return value.back() == '.' && ascii::is_letter(next.front()) && next.find('(') != next.npos;
}

void value_after(const Lines& lines, uint64_t line, size_t v, KeyClass key, Hits& hits) {
  const reading::TextLine& words = lines[line];
  if (v + 1 < words.size() && code_split_at_a_space(words[v].text, words[v + 1].text))
    return;
  if (v < words.size()) {
    const Hits found = value_hits_from_word(line, words, v, key);
    append(hits, found);
    if (found.empty() && v + 1 == words.size())
      append(hits, wrapped_quoted_value_hits(lines, line, v, key));
  } else if (auto hit = next_line_value_hit(lines, line, v, key)) {
    hits.push_back(*hit);
  }
}

// `Password|Tr0ub4dor`: a form's label and its field's text read as one word, the field's left
// border taken for a bar. Only a label as forms write it (a capital, then small letters) counts,
// so that a pipe in a command (`grep password|head`, `$PASSWORD|base64`) is never taken for one.
KeyClass field_after_label(std::string_view text, size_t& value_at) {
  const size_t bar = text.find('|');
  if (bar == text.npos || bar < 3 || bar + 1 >= text.size())
    return KeyClass::none;
  const std::string_view label = text.substr(0, bar);
  if (!(label.front() >= 'A' && label.front() <= 'Z') ||
      !std::all_of(label.begin() + 1, label.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
    return KeyClass::none;
  const KeyClass key = classify_key(label);
  if (key != KeyClass::none)
    value_at = bar + 1;
  return key;
}

// A quoted value the line ends before its closing quote (`password = "kMFumMkV`), whose rest
// opens the next line and closes it (`l28!pNry"`): the wrap cut it, and it is judged whole.
Hits wrapped_quoted_value_hits(const Lines& lines, uint64_t line, size_t v, KeyClass key) {
  const std::string_view s = trim_space(lines[line][v].text);
  if (s.size() < 2 || (s.front() != '"' && s.front() != '\'') || s.find(s.front(), 1) != s.npos ||
      line + 1 >= lines.size() || lines[line + 1].empty())
    return {};
  const std::string_view rest = lines[line + 1][0].text;
  if (rest.find(s.front()) == rest.npos)
    return {};
  if (!is_secret_value(std::string(s) + std::string(rest), key))
    return {};
  return {whole_hit(line, v, lines[line][v].text), whole_hit(line + 1, 0, rest)};
}

}  // namespace

void url_step(uint64_t line, const reading::TextLine& words, size_t w, Hits& hits) {
  const std::string_view text = words[w].text;
  if (text.find("://") == text.npos)
    return;
  Groups g;
  if (PatternSet::url().find(text, 0, g) && g[1].set) {
    hits.push_back(span_hit(line, w, text, g[1].begin, g[1].end));
    return;
  }
  // The `@` before the host misread (`app:Vq7hK2pLm9Fldb,internal`, an `l` for it): what follows a
  // user's colon is a password and its host, unless it is a port. A port is digits; a password
  // holds a letter among other kinds of sign.
  const size_t user = text.find("://") + 3;
  const size_t colon = text.find_first_of(":/@[", user);
  if (colon == text.npos || colon == user || text[colon] != ':')
    return;
  const size_t end = std::min(text.find('/', colon), text.size());
  const std::string_view rest = text.substr(colon + 1, end - colon - 1);
  const bool letter = std::any_of(rest.begin(), rest.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
  if (rest.size() >= 6 && letter && has_mixed_classes(rest))
    hits.push_back(span_hit(line, w, text, colon + 1, end));
}

void query_step(uint64_t line, const reading::TextLine& words, size_t w, Hits& hits) {
  const std::string_view text = words[w].text;
  if (text.find('=') == text.npos || text.find_first_of("?&") == text.npos)
    return;
  Groups g;
  size_t from = 0;
  while (PatternSet::query().find(text, from, g)) {
    from = std::max(g[0].end, g[0].begin + 1);
    if (!g[1].set || !g[2].set)
      continue;
    const KeyClass key = classify_key(group(text, g[1]));
    // A value that ends the word and goes on in the next, where the reading put a space in it, is
    // judged whole: however short its first piece.
    const bool goes_on =
        key != KeyClass::none && g[2].end == text.size() && w + 1 < words.size() &&
        (is_token_fragment(words[w + 1].text) || password_piece(words[w + 1].text));
    if (is_secret_value(group(text, g[2]), key) || goes_on) {
      hits.push_back(span_hit(line, w, text, g[2].begin, g[2].end));
      if (goes_on)
        hits.push_back(whole_hit(line, w + 1, words[w + 1].text));
    }
  }
}

void assignment_step(const Lines& lines, uint64_t line, size_t w, Hits& hits) {
  const reading::TextLine& words = lines[line];
  const std::string_view text = words[w].text;
  if (text.find("://") != text.npos)
    return;
  const bool last = w + 1 >= words.size();
  size_t at = 0;
  if (const KeyClass label = field_after_label(text, at); label != KeyClass::none) {
    const std::string_view value = text.substr(at);
    if (has_mixed_classes(trim_token(value)) && is_secret_value(value, label))
      hits.push_back(span_hit(line, w, text, at, text.size()));
    return;
  }
  Groups g;
  if (text.find_first_of(":=") != text.npos && PatternSet::assignment().find(text, 0, g)) {
    if (!g[1].set || !g[2].set || !g[3].set)
      return;
    KeyAt key{classify_key(group(text, g[1])), false};
    if (key.key == KeyClass::none)
      key = key_class_at(words, w);
    const std::string_view op = group(text, g[2]);
    const std::string_view value = group(text, g[3]);
    if (op == "=" && !value.empty() && value.front() == '=')
      return;  // a comparison
    if (key.key == KeyClass::none)
      return;
    const std::string_view trimmed = trim_token(value);
    if (names_itself(group(text, g[1]), trimmed))
      return;
    // A key found only among the words before needs a value that looks like more than a word.
    if (key.from_before && !has_mixed_classes(trimmed) &&
        (last || !has_mixed_classes(trim_token(words[w + 1].text)))) {
      return;
    }
    if (!trimmed.empty()) {
      if (is_secret_value(value, key.key)) {
        hits.push_back(span_hit(line, w, text, g[3].begin, g[3].end));
      }
      return;
    }
    // An empty value in quotes (`DB_PASSWORD=""`) is given: what follows is not its.
    const std::string_view spaced = trim_space(value);
    if (std::count_if(spaced.begin(), spaced.end(), [](char c) { return c == '"' || c == '\''; }) >=
        2)
      return;
    value_after(lines, line, w + 1, key.key, hits);
    return;
  }
  // The operator may stand alone as the next word.
  if (last || !is_lone_operator(words[w + 1].text))
    return;
  const KeyAt key = key_class_at(words, w);
  if (key.key == KeyClass::none)
    return;
  if (w + 2 < words.size() && key.from_before &&
      !has_mixed_classes(trim_token(words[w + 2].text))) {
    return;
  }
  if (w + 2 < words.size() &&
      names_itself(trim_token(words[w].text), trim_token(words[w + 2].text)))
    return;
  value_after(lines, line, w + 2, key.key, hits);
}

void authorization_step(uint64_t line, const reading::TextLine& words, size_t w, Hits& hits) {
  const std::string_view cur = trim_token(words[w].text);
  bool value_follows = equals_ignoring_ascii_case(cur, "bearer");
  if (!value_follows && w > 0) {
    const std::string_view prev = trim_token(words[w - 1].text);
    value_follows =
        (equals_ignoring_ascii_case(cur, "basic") && classify_key(prev) != KeyClass::none) ||
        (equals_ignoring_ascii_case(cur, "by") && equals_ignoring_ascii_case(prev, "identified"));
  }
  if (!value_follows || w + 1 >= words.size())
    return;
  if (char_count(trim_token(words[w + 1].text)) > 3) {
    hits.push_back(whole_hit(line, w + 1, words[w + 1].text));
  }
}

Hits value_hits_from_word(uint64_t line, const reading::TextLine& words, size_t v, KeyClass key) {
  if (v >= words.size())
    return {};
  const std::string_view s = trim_space(words[v].text);
  if (!s.empty() && (s.front() == '"' || s.front() == '\'')) {
    const char q = s.front();
    if (s.size() == 1 || s.find(q, 1) == s.npos) {
      // A quoted value spread over several words, up to its closing quote (at most 8 words).
      size_t last = v;
      std::string joined(words[v].text);
      while (last + 1 < words.size() && last + 1 - v < 8) {
        ++last;
        joined += ' ';
        joined += words[last].text;
        if (words[last].text.find(q) != std::string::npos)
          break;
      }
      if (!is_secret_value(joined, key))
        return {};
      Hits hits;
      for (size_t k = v; k <= last; ++k)
        hits.push_back(whole_hit(line, k, words[k].text));
      return hits;
    }
  }
  if (!is_secret_value(s, key))
    return {};
  return {whole_hit(line, v, words[v].text)};
}

std::optional<SecretHit> next_line_value_hit(const Lines& lines, uint64_t line, size_t v,
                                             KeyClass key) {
  if (v < lines[line].size())
    return std::nullopt;
  if (line + 1 >= lines.size() || lines[line + 1].empty())
    return std::nullopt;
  const std::string_view first = lines[line + 1][0].text;
  if (!is_secret_value(first, key) || !has_mixed_classes(trim_token(first)))
    return std::nullopt;
  return whole_hit(line + 1, 0, first);
}

}  // namespace vellora::secrets::detail
