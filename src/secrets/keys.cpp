#include "secrets/keys.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "secrets/ascii.hpp"
#include "secrets/words.hpp"

namespace vellora::secrets {
namespace {

using ascii::is_alnum;
using ascii::is_digit;
using ascii::is_letter;
using ascii::is_lower;
using ascii::is_upper;
using ascii::lower;

template <size_t N>
bool one_of(std::string_view word, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

constexpr std::array<std::string_view, 14> kStrongWords = {
    "pwd",      "pass",       "token",      "passwd",     "secret",      "apikey", "secrets",
    "password", "passphrase", "credential", "privatekey", "credentials", "psk",    "masterauth"};
// What a key's last word says it holds when that is not the secret itself: the secret's name,
// where it is kept, how long it lives (sessionStorageKeyPrefix, password_file, TOKEN_URL).
constexpr std::array<std::string_view, 28> kAboutASecret = {
    "prefix",  "suffix",  "length",  "len",   "size",    "type", "label",
    "format",  "mode",    "version", "url",   "uri",     "path", "file",
    "dir",     "field",   "header",  "count", "timeout", "ttl",  "expiry",
    "expires", "enabled", "policy",  "regex", "pattern", "hint", "placeholder"};
constexpr std::array<std::string_view, 7> kStrongPairs = {
    "apikey", "accesskey", "secretkey", "masterkey", "privatekey", "signingkey", "clientsecret"};
constexpr std::array<std::string_view, 9> kWeakWords = {
    "dsn", "sig", "auth", "salt", "cookie", "session", "sessionid", "signature", "authorization"};
constexpr std::array<std::string_view, 30> kPlaceholders = {
    "null",    "none",    "nil",      "true",     "false",    "undefined", "string",
    "str",     "&str",    "&'static", "number",   "bool",     "boolean",   "int",
    "any",     "unknown", "object",   "required", "optional", "yes",       "no",
    "on",      "off",     "hidden",   "redacted", "empty",    "string,",   "option<string>",
    "vec<u8>", "bytes"};

// Runs of ASCII letters and digits, lower-cased; a new token also starts where an upper-case
// letter follows a lower-case letter or a digit (apiKey, s3Key).
std::vector<std::string> key_tokens(std::string_view text) {
  std::vector<std::string> tokens;
  std::string current;
  char prev = 0;
  for (char c : text) {
    if (!is_alnum(c)) {
      if (!current.empty())
        tokens.push_back(std::move(current));
      current.clear();
      prev = 0;
      continue;
    }
    if (is_upper(c) && (is_lower(prev) || is_digit(prev)) && !current.empty()) {
      tokens.push_back(std::move(current));
      current.clear();
    }
    current.push_back(lower(c));
    prev = c;
  }
  if (!current.empty())
    tokens.push_back(std::move(current));
  return tokens;
}

bool is_dotted_identifier(std::string_view v) {
  if (v.find('.') == std::string_view::npos)
    return false;
  if (!(is_letter(v.front()) || v.front() == '_'))
    return false;
  size_t part = 0;
  for (char c : v) {
    if (c == '.') {
      if (part == 0)
        return false;
      part = 0;
    } else if (is_letter(c) || c == '_') {
      ++part;
    } else {
      return false;  // a digit or any other character
    }
  }
  return part != 0;
}

bool all_same_character(std::string_view v) {
  const size_t first = byte_offset(v, 1);
  const std::string_view head = v.substr(0, first);
  for (size_t i = first; i < v.size(); i += head.size()) {
    if (v.substr(i, head.size()) != head)
      return false;
  }
  return v.size() % head.size() == 0;
}

// A file's path (tests/fixtures/tokens.json, ./secrets/db.key): parts joined by slashes, one of
// them a word, ending in a name with an extension.
bool names_a_file(std::string_view v) {
  const size_t slash = v.rfind('/');
  if (slash == v.npos || slash + 1 >= v.size())
    return false;
  const std::string_view name = v.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == name.npos || dot == 0 || name.size() - dot - 1 > 5 || name.size() - dot - 1 < 1)
    return false;
  const std::string_view ext = name.substr(dot + 1);
  if (!std::all_of(ext.begin(), ext.end(), [](char c) { return is_lower(c) || is_digit(c); }))
    return false;
  // Each part a name a person gives: letters, digits and a few marks, one at least a word.
  bool word = false;
  size_t begin = 0;
  while (begin < v.size()) {
    const size_t end = std::min(v.find('/', begin), v.size());
    const std::string_view part = v.substr(begin, end - begin);
    const bool plain = std::all_of(part.begin(), part.end(), [](char c) {
      return is_lower(c) || is_digit(c) || c == '.' || c == '_' || c == '-' || c == '~';
    });
    if (!plain)
      return false;
    word = word || (part.size() >= 3 && part.find_first_of("aeiouy") != part.npos);
    begin = end + 1;
  }
  return word;
}

}  // namespace

// A key written without separators, or read without them (AUTHPASS, dbpassword): the secret
// word stands inside the token.
bool holds_secret_word(std::string_view t) {
  static constexpr std::array<std::string_view, 6> kInside = {
      "password", "passwd", "secret", "apikey", "passphrase", "credential"};
  static constexpr std::array<std::string_view, 8> kNotPass = {
      "bypass", "compass", "overpass", "underpass", "surpass", "trespass", "encompass", "pass"};
  for (std::string_view word : kInside)
    if (t.find(word) != t.npos)
      return true;
  const auto ends = [&](std::string_view end) {
    return t.size() > end.size() && t.substr(t.size() - end.size()) == end;
  };
  return ((ends("pass") && !one_of(t, kNotPass)) || ends("pwd") || ends("authtoken") ||
          ends("accesstoken"));
}

KeyClass classify_key(std::string_view text) {
  const std::vector<std::string> tokens = key_tokens(text);
  if (tokens.empty())
    return KeyClass::none;
  if (tokens.size() > 1 && one_of(tokens.back(), kAboutASecret))
    return KeyClass::none;
  for (const auto& t : tokens) {
    if (one_of(t, kStrongWords) || holds_secret_word(t))
      return KeyClass::strong;
  }
  for (size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (one_of(tokens[i] + tokens[i + 1], kStrongPairs))
      return KeyClass::strong;
  }
  if (tokens.back() == "key")
    return KeyClass::weak;
  for (const auto& t : tokens) {
    if (one_of(t, kWeakWords))
      return KeyClass::weak;
  }
  return KeyClass::none;
}

KeyAt key_class_at(const reading::TextLine& words, size_t index) {
  const KeyClass own = classify_key(trim_token(words[index].text));
  if (own != KeyClass::none)
    return {own, false};
  if (index == 0)
    return {KeyClass::none, false};
  KeyClass best = KeyClass::none;
  for (size_t k = index >= 3 ? index - 3 : 0; k < index; ++k) {
    best = std::max(best, classify_key(trim_token(words[k].text)));
  }
  // A key name the reading cut in two (api key, REDIS AUTHPASS) is judged whole.
  std::string pair(trim_token(words[index - 1].text));
  pair += trim_token(words[index].text);
  const std::vector<std::string> tokens = key_tokens(pair);
  std::string glued;
  for (const auto& t : tokens)
    glued += t;
  if (one_of(std::string_view(glued), kStrongPairs) || holds_secret_word(glued))
    best = KeyClass::strong;
  return {best, best != KeyClass::none};
}

namespace {

// A terminal's cursor right after the last character typed is read as brackets or bars glued to
// the value (`"zY3kW[]`, `abc||`): they are no part of it, and no index of an array.
std::string_view without_cursor(std::string_view v) {
  const size_t keep = v.find_last_not_of("[]|");
  if (keep == v.npos || v.size() - keep - 1 > 2 || v.size() - keep - 1 == v.size())
    return v;
  const std::string_view rest = v.substr(0, keep + 1);
  // `name[]` after an opening bracket of its own is an index after all.
  if (v.size() - keep - 1 == 1 && v.back() == ']' && rest.find('[') != rest.npos)
    return v;
  return trim_token(rest);
}

}  // namespace

bool reads_as_code_or_placeholder(std::string_view word) {
  std::string_view t = trim_space(word);
  // A quote or a backslash before a name is how the reading spells a thin letter (`\'ogin`).
  while (!t.empty() &&
         (t.front() == '\'' || t.front() == '`' || t.front() == '"' || t.front() == '\\'))
    t.remove_prefix(1);
  while (!t.empty() && (t.back() == '_' || t.back() == ',' || t.back() == ';'))
    t.remove_suffix(1);
  if (t.empty())
    return false;
  if (t.front() == '$')
    return true;
  std::string folded(t);
  std::transform(folded.begin(), folded.end(), folded.begin(), lower);
  std::string_view f = folded;
  if (f.size() > 2 &&
      ((f.front() == '[' && f.back() == ']') || (f.front() == '<' && f.back() == '>')))
    f = f.substr(1, f.size() - 2);
  if (one_of(f, kPlaceholders))
    return true;
  const auto name = [](char c) { return is_letter(c) || c == '_' || c == '.'; };
  const size_t open = t.find('(');
  if (open == t.npos)
    return false;
  // A reading's bracket for a thin letter stands inside a random run; a call follows a name of
  // some length, and a bracket that opens the word opens a name.
  if (open >= 4 && std::all_of(t.begin(), t.begin() + std::ptrdiff_t(open), name))
    return true;
  const std::string_view after = t.substr(open + 1);
  size_t letters = 0;
  while (letters < after.size() && name(after[letters]))
    ++letters;
  return open == 0 && letters >= 3 && std::none_of(after.begin(), after.end(), is_digit);
}

bool is_secret_value(std::string_view value, KeyClass key) {
  const std::string_view v = without_cursor(trim_token(value));
  if (key == KeyClass::none || v.empty())
    return false;
  std::string folded(v);
  std::transform(folded.begin(), folded.end(), folded.begin(), lower);
  if (one_of(std::string_view(folded), kPlaceholders))
    return false;
  // A terminal's cursor after the value read as an underscore (`null_`).
  const size_t cursor = folded.find_last_not_of('_');
  if (cursor != folded.npos && cursor + 1 < folded.size() &&
      one_of(std::string_view(folded).substr(0, cursor + 1), kPlaceholders))
    return false;
  if (v.front() == '$' || v.front() == '<')
    return false;
  // A format's or the environment's reference (%s, %(name)s, %{var}, %APPDATA%); a password may
  // open with a percent sign all the same.
  if (v.front() == '%' &&
      (v.size() <= 2 || v[1] == '(' || v[1] == '{' || v.back() == '%' || !is_alnum(v[1])))
    return false;
  // Calls and indexes; a closing square bracket with no opening one is how the reading spells
  // an l or a J inside a password (gkE7j]ME).
  if (v.find_first_of("()[") != std::string_view::npos)
    return false;
  // A template's reference (${NAME}, {{ secret }}), whatever the reading made of its dollar.
  if (v.find('{') != std::string_view::npos && v.find('}') != std::string_view::npos)
    return false;
  // A mask shown in place of the value (********), however the reading spelt a few of its stars.
  const auto stars = std::count(v.begin(), v.end(), '*');
  if (stars > 0 && 2 * static_cast<size_t>(stars) >= v.size())
    return false;
  // a comparison: the value without its leading white space opens with an equals sign
  const std::string_view spaced = trim_space(value);
  if (!spaced.empty() && spaced.front() == '=')
    return false;
  if (is_dotted_identifier(v))
    return false;
  const size_t n = char_count(v);
  if (n >= 3 && all_same_character(v))
    return false;
  if (is_mask(v))
    return false;
  if (names_a_file(v))
    return false;
  if (key == KeyClass::strong)
    return n >= 4;
  return n >= 8 && has_mixed_classes(v);
}

bool is_mask(std::string_view text) {
  const std::string_view t = trim_token(text);
  if (char_count(t) < 6)
    return false;
  std::array<size_t, 256> counts{};
  for (char c : t)
    ++counts[static_cast<unsigned char>(lower(c))];
  std::sort(counts.begin(), counts.end(), std::greater<>());
  // One letter (xxxxxxxXxxxxxxxx), or stars read as a few letters over and over
  // (3tobotototatok, Nkkkkkkeee).
  return 10 * counts[0] >= 9 * t.size() ||
         (t.size() >= 8 && 4 * (counts[0] + counts[1] + counts[2]) >= 3 * t.size());
}

bool has_mixed_classes(std::string_view text) {
  bool digit = false, upper = false, low = false, other = false;
  for (char c : text) {
    if (is_digit(c)) {
      digit = true;
    } else if (is_upper(c)) {
      upper = true;
    } else if (is_lower(c)) {
      low = true;
    } else {
      other = true;
    }
  }
  return digit + upper + low + other >= 2;
}

bool looks_like_url(std::string_view text) {
  if (text.find("://") != std::string_view::npos)
    return true;
  std::string_view host = text.substr(0, std::min(text.find_first_of("/?#"), text.size()));
  while (!host.empty() && host.back() == '.')
    host.remove_suffix(1);
  if (host.find('.') == std::string_view::npos)
    return false;
  std::string_view last;
  size_t start = 0;
  while (true) {
    const size_t dot = host.find('.', start);
    const std::string_view part =
        host.substr(start, dot == std::string_view::npos ? host.npos : dot - start);
    if (part.empty())
      return false;
    for (char c : part) {
      if (!is_alnum(c) && c != '-')
        return false;
    }
    last = part;
    if (dot == std::string_view::npos)
      break;
    start = dot + 1;
  }
  return last.size() >= 2 && std::all_of(last.begin(), last.end(), is_letter);
}

double ascii_entropy(std::string_view text) {
  std::array<uint32_t, 128> counts{};
  uint32_t total = 0;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 128) {
      ++counts[b];
      ++total;
    }
  }
  if (total == 0)
    return 0.0;
  double bits = 0.0;
  for (uint32_t count : counts) {
    if (count == 0)
      continue;
    const double p = static_cast<double>(count) / total;
    bits -= p * std::log2(p);
  }
  return bits;
}

}  // namespace vellora::secrets
