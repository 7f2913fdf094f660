#include "secrets/noise.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "base/unicode.hpp"
#include "secrets/ascii.hpp"
#include "secrets/families.hpp"
#include "secrets/keys.hpp"
#include "secrets/patterns.hpp"
#include "secrets/words.hpp"

namespace vellora::secrets::detail {
namespace {

using ascii::is_alnum;
using ascii::is_digit;
using ascii::is_lower;
using ascii::is_upper;
// A token's characters, and the ones the reading puts for them: | and [ ] for l, I or J, @ for 0.
bool in_body_alphabet(char c) {
  return is_alnum(c) || c == '_' || c == '-' || c == '.' || c == '/' || c == '+' || c == '=' ||
         c == '~' || c == '|' || c == '@' || c == '[' || c == ']';
}
char fold(char c) {
  return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string folded(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), fold);
  return out;
}

std::optional<char32_t> ascii_for(char32_t c) {
  switch (c) {
    case U'\u2018':
    case U'\u2019':
    case U'\u201A':
    case U'\u201B':
    case U'\u2032':
    case U'\u00B4':
      return U'\'';
    case U'\u201C':
    case U'\u201D':
    case U'\u201E':
    case U'\u201F':
    case U'\u2033':
      return U'"';
    case U'\u2010':
    case U'\u2011':
    case U'\u2012':
    case U'\u2013':
    case U'\u2014':
    case U'\u2015':
    case U'\u2212':
      return U'-';
    case U'\u00A3':  // the pound sign is how small text's f is often read
      return U'f';
    case U'\u20AC':  // and the euro sign its e
      return U'e';
    default:
      return std::nullopt;
  }
}

// Quote, bracket and list marks a token may carry at its ends.
std::string_view trim_marks(std::string_view t) {
  constexpr std::string_view kMarks = "\"'`(){},;:";
  while (!t.empty() && kMarks.find(t.front()) != kMarks.npos)
    t.remove_prefix(1);
  while (!t.empty() && kMarks.find(t.back()) != kMarks.npos)
    t.remove_suffix(1);
  return t;
}

// The line's words joined by single spaces, with the byte offset of every word.
struct Joined {
  std::string text;
  std::vector<size_t> starts;
};
Joined join(const reading::TextLine& words) {
  Joined j;
  for (const auto& w : words) {
    if (!j.text.empty())
      j.text += ' ';
    j.starts.push_back(j.text.size());
    j.text += w.text;
  }
  return j;
}

// Hides every word's share of the bytes [from, to) of the joined line.
void hide_joined(const reading::TextLine& words, const Joined& j, uint64_t line, size_t from,
                 size_t to, NoiseHits& hits) {
  for (size_t w = 0; w < words.size(); ++w) {
    const size_t b = j.starts[w], e = b + words[w].text.size();
    const size_t b0 = std::max(from, b), b1 = std::min(to, e);
    if (b0 < b1)
      hits.push_back(span_hit(line, w, words[w].text, b0 - b, b1 - b));
  }
}

struct Prefix {
  const Regex* pattern;
  size_t min_body;  // letters and digits after the prefix, over all its fragments
};

// Separators a prefix's parts may have between them once read: `_`, `-` (a dash is already
// one), a space, two of those, or nothing. l, 1, I, i and | are one glyph to the recogniser,
// and so are o, O and 0.
const std::vector<Prefix>& prefixes() {
  // Never freed, as the other patterns: workers may search until the process ends.
  static const std::vector<Prefix>* const list = new std::vector<Prefix>([] {
    constexpr std::string_view name = "provider pattern";
    auto make = [&](std::string_view p) {
      return new Regex(std::string("(?i)(?<![a-z0-9])") + std::string(p), 0, name);
    };
    const std::string s = "[_\\- ]{0,2}";
    return std::vector<Prefix>{
        {make("[sr]k" + s + "(?:[l1i|]ive|test)" + s), 10},
        {make("sk[\\- ]{1,2}(?:pr[o0]j[\\- ]{0,2})?"), 20},
        {make("gh[pousr]" + s), 30},
        {make("g[i1l|]thub" + s + "pat" + s), 20},
        {make("g[l1i|]pat" + s), 18},
        {make("x[o0]x[abeprs]" + s), 20},
        {make("a[ks][i1l|]a"), 16},
        {make("a[i1l|]za" + s), 30},
        {make("npm" + s), 30},
        {make("pyp[i1l|]" + s), 30},
        {make("hf" + s), 30},
        {make("d[o0]p" + s + "v[1il|]" + s), 30},
        {make("shp(?:at|ca|pa|ss)" + s), 30},
        {make("sg\\."), 30},
        {make("eyj"), 30},
    };
  }());
  return *list;
}

// The word as the token it was read from, each sign the reading put for a letter (one outside
// a token's alphabet, a character outside ASCII) as an x; `signs` counts them. Empty when the
// word holds a space or a control character.
std::string signs_as_letters(std::string_view raw, size_t& signs) {
  const std::string_view t = trim_marks(raw);
  std::string out;
  signs = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    const auto c = static_cast<unsigned char>(t[i]);
    // Bytes that are no text, and the replacement character they were read as, are no letter.
    if (c <= ' ' || c == 0x7f || c >= 0xF5 || t.substr(i, 3) == "\xEF\xBF\xBD")
      return {};
    if ((c & 0xC0) == 0x80)
      continue;  // the rest of a character outside ASCII, counted at its lead byte
    if (c < 0x80 && in_body_alphabet(char(c)) && c != '[' && c != ']' && c != '|') {
      out += char(c);
    } else if (c == '[' || c == ']' || c == '|' || c == '!' || c == '(' || c == ')' || c == '{' ||
               c == '}') {
      out += 'l';  // the reading's spelling of an l, an I or a J
      ++signs;
    } else {
      out += 'x';
      ++signs;
    }
  }
  return out;
}

// A long piece of a random token with a sign or two the reading put for its letters
// (`IMece3?Lr¥q0woQW2ksDSNwh7AI3`): one in eight characters at most.
bool misread_piece(std::string_view raw) {
  size_t signs = 0;
  const std::string t = signs_as_letters(raw, signs);
  return t.size() >= 12 && signs >= 1 && 8 * signs <= t.size() && is_token_fragment(t);
}

// Letters and digits of the token that starts at byte `from` of the joined line, its fragments
// after it included; `end` becomes the end of its first piece.
struct Body {
  size_t alnum = 0;
  bool digit = false, upper = false, lower = false;
  size_t end = 0;
};
Body body_at(const reading::TextLine& words, const Joined& j, size_t from) {
  Body b;
  size_t i = from;
  // Inside the token, between two of its characters, ! ( ) { } are how the reading spells an
  // l, an I or a J.
  const auto inside = [&](size_t k) {
    constexpr std::string_view kMisread = "!(){}";
    return k > from && k + 1 < j.text.size() && kMisread.find(j.text[k]) != kMisread.npos &&
           in_body_alphabet(j.text[k - 1]) && in_body_alphabet(j.text[k + 1]);
  };
  while (i < j.text.size() && (in_body_alphabet(j.text[i]) || inside(i))) {
    const char c = j.text[i++];
    b.alnum += is_alnum(c);
    b.digit = b.digit || is_digit(c);
    b.upper = b.upper || is_upper(c);
    b.lower = b.lower || is_lower(c);
  }
  b.end = i;
  // The fragments that follow, as the token goes on after a space the reading put in it.
  size_t w = std::upper_bound(j.starts.begin(), j.starts.end(), i) - j.starts.begin();
  if (i < j.text.size() && j.text[i] != ' ')
    return b;
  for (; w < words.size() && (is_token_fragment(words[w].text) || misread_piece(words[w].text));
       ++w) {
    for (char c : trim_marks(words[w].text)) {
      b.alnum += is_alnum(c);
      b.digit = b.digit || is_digit(c);
      b.upper = b.upper || is_upper(c);
      b.lower = b.lower || is_lower(c);
    }
  }
  return b;
}

bool is_flag(std::string_view t, std::initializer_list<std::string_view> names) {
  const std::string f = folded(t);
  return std::find(names.begin(), names.end(), f) != names.end();
}

const std::initializer_list<std::string_view> kSecretFlags = {
    "--password",   "--passwd",     "--pass",        "--token",        "--api-key",
    "--apikey",     "--secret",     "--auth-token",  "--access-token", "--client-secret",
    "--with-token", "--secret-key", "--private-key", "--pat"};

bool looks_like_path(std::string_view v) {
  return v.find('/') != v.npos || v.front() == '.' || v.front() == '~';
}
bool digits_and_colons(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](char c) { return is_digit(c) || c == ':'; });
}
bool ends_with_quote(std::string_view t) {
  return !t.empty() && (t.back() == '"' || t.back() == '\'');
}

bool is_cookie_attribute(std::string_view name) {
  const std::string f = folded(name);
  return f == "path" || f == "domain" || f == "expires" || f == "max-age" || f == "samesite";
}

// A line that runs a database client, or gives a user to some command: its -p glued to a value
// is a password, whatever its letters.
bool names_a_database_user(const reading::TextLine& words) {
  static constexpr std::array<std::string_view, 7> kClients = {
      "mysql", "mysqldump", "mysqladmin", "mariadb", "mariadb-dump", "mysqlsh", "mycli"};
  return std::any_of(words.begin(), words.end(), [](const reading::TextWord& w) {
    const std::string f = folded(trim_marks(w.text));
    const std::string_view base = std::string_view(f).substr(f.rfind('/') + 1);
    return f == "-u" || f.rfind("--user", 0) == 0 ||
           std::find(kClients.begin(), kClients.end(), base) != kClients.end();
  });
}

void flag_values(const reading::TextLine& words, uint64_t line, size_t w, NoiseHits& hits) {
  const std::string_view t = trim_marks(words[w].text);
  if (t.size() < 2 || t[0] != '-')
    return;
  const bool has_next = w + 1 < words.size();
  const std::string_view next = has_next ? trim_marks(words[w + 1].text) : std::string_view{};
  const size_t eq = t.find('=');
  const std::string_view name = t.substr(0, eq);
  if (is_flag(name, kSecretFlags)) {
    if (eq != t.npos && eq + 1 < t.size()) {
      const size_t at = words[w].text.find('=');
      hits.push_back(span_hit(line, w, words[w].text, at + 1, words[w].text.size()));
    } else if (eq == t.npos && has_next && !next.empty() && next[0] != '-' && next[0] != '$') {
      hits.push_back(whole_hit(line, w + 1, words[w + 1].text));
    }
    return;
  }
  // A small font's -u reads as -n; `curl -n` takes no value, so `user:pass` after it is the
  // user flag's.
  const size_t at_command = words[0].text == "$" || words[0].text == "#" ? 1 : 0;
  const std::string_view command =
      at_command < w ? trim_marks(words[at_command].text) : std::string_view{};
  const bool user_misread = t == "-n" && (command == "curl" || command == "curl_");
  if (is_flag(name, {"-u", "--user", "--username"}) || user_misread) {
    if (eq != t.npos && t.find(':', eq) != t.npos) {
      const size_t at = words[w].text.find('=');
      hits.push_back(span_hit(line, w, words[w].text, at + 1, words[w].text.size()));
    } else if (eq == t.npos && has_next && words[w + 1].text.find(':') != std::string::npos &&
               next.find("://") == next.npos) {
      hits.push_back(whole_hit(line, w + 1, words[w + 1].text));
      // user: password, with the space the reading put after the colon
      if (words[w + 1].text.back() == ':' && w + 2 < words.size() &&
          words[w + 2].text.find("://") == std::string::npos && words[w + 2].text[0] != '-')
        hits.push_back(whole_hit(line, w + 2, words[w + 2].text));
    }
    return;
  }
  if (t == "-p") {
    // A password may open with a dash; a flag is letters and dashes, never mixed case and digits.
    const bool dashed_value = next.size() >= 8 && next[0] == '-' && next[1] != '-' &&
                              std::any_of(next.begin(), next.end(), is_digit) &&
                              std::any_of(next.begin(), next.end(), is_upper);
    if (has_next && next.size() >= 4 && (next[0] != '-' || dashed_value) && next[0] != '$' &&
        !looks_like_path(next) && !digits_and_colons(next))
      hits.push_back(whole_hit(line, w + 1, words[w + 1].text));
    return;
  }
  // `--p` glued to a password: the reading doubled the dash of a database client's -p.
  if (t.size() >= 9 && t.substr(0, 3) == "--p" && names_a_database_user(words)) {
    const std::string_view v = t.substr(3);
    static constexpr std::array<std::string_view, 6> kLong = {"ort", "assword", "rotocol",
                                                              "ipe", "lugin",   "rompt"};
    const bool long_flag = std::any_of(
        kLong.begin(), kLong.end(), [&](std::string_view f) { return v.substr(0, f.size()) == f; });
    if (!long_flag && std::any_of(v.begin(), v.end(), is_digit) && has_mixed_classes(v)) {
      const size_t at = words[w].text.find("--p");
      hits.push_back(span_hit(line, w, words[w].text, at + 3, words[w].text.size()));
      return;
    }
  }
  // A password given straight after -p, as database clients take it.
  if (t.size() >= 6 && t[0] == '-' && t[1] == 'p' && t[2] != '-') {
    const std::string_view v = t.substr(2);
    // `mkdir -p/tmp/build` is a path the reading glued to its flag.
    const bool path = v.front() == '/' || v.front() == '~' || v.substr(0, 2) == "./";
    const bool any_letters = names_a_database_user(words);
    if ((any_letters || std::any_of(v.begin(), v.end(), [](char c) { return !is_lower(c); })) &&
        !digits_and_colons(v) && !path) {
      const size_t at = words[w].text.find("-p");
      hits.push_back(span_hit(line, w, words[w].text, at + 2, words[w].text.size()));
    }
  }
}

void header_values(const reading::TextLine& words, uint64_t line, size_t w, NoiseHits& hits) {
  const std::string f = folded(trim_marks(words[w].text));
  const bool authorization = f == "authorization" || f == "proxy-authorization";
  const bool cookie = f == "cookie" || f == "set-cookie";
  if ((!authorization && !cookie) || words[w].text.find(':') == std::string::npos)
    return;
  for (size_t k = w + 1; k < words.size(); ++k) {
    const std::string_view raw = words[k].text;
    if (raw.find("://") != raw.npos)
      break;
    if (authorization) {
      const std::string scheme = folded(trim_marks(raw));
      const bool is_scheme = k == w + 1 && (scheme == "bearer" || scheme == "basic" ||
                                            scheme == "token" || scheme == "digest");
      if (!is_scheme)
        hits.push_back(whole_hit(line, k, raw));
    } else {
      const size_t eq = raw.find('=');
      if (eq != raw.npos && !is_cookie_attribute(trim_marks(raw.substr(0, eq))) &&
          eq + 1 < raw.size())
        hits.push_back(span_hit(line, k, raw, eq + 1, raw.size()));
    }
    if (ends_with_quote(raw))
      break;
  }
}

// scheme://user: password@host, or a password with a space in it: the reading cut the URL.
void spaced_url(const reading::TextLine& words, uint64_t line, size_t w, NoiseHits& hits) {
  const std::string_view raw = words[w].text;
  // scheme: //user:password@host, the scheme's colon cut from its slashes
  if (!raw.empty() && raw.back() == ':' && w + 1 < words.size()) {
    const std::string_view rest = words[w + 1].text;
    const size_t colon = rest.find(':');
    const size_t at = rest.find('@');
    if (rest.substr(0, 2) == "//" && colon != rest.npos && at != rest.npos && colon + 1 < at)
      hits.push_back(span_hit(line, w + 1, rest, colon + 1, at));
    // and a space after the user's colon too: `mongodb: //admin: harbor…@10.0.3.17`
    if (rest.substr(0, 2) == "//" && colon + 1 == rest.size() && at == rest.npos &&
        w + 2 < words.size()) {
      const std::string_view pass = words[w + 2].text;
      const size_t pass_at = pass.find('@');
      if (pass_at != pass.npos && pass_at > 0)
        hits.push_back(span_hit(line, w + 2, pass, 0, pass_at));
    }
  }
  const size_t scheme = raw.find("://");
  if (scheme == raw.npos)
    return;
  // scheme://user :password@host, the space put before the user's colon (a user, not a host).
  if (w + 1 < words.size() && raw.find_first_of(":@/.", scheme + 3) == raw.npos &&
      raw.size() > scheme + 3) {
    const std::string_view rest = words[w + 1].text;
    const size_t at = rest.find('@');
    if (rest.size() > 2 && rest[0] == ':' && at != rest.npos && at > 1)
      hits.push_back(span_hit(line, w + 1, rest, 1, at));
  }
  // user:password@host whatever the reading made of the scheme's letters (mysq)://).
  const size_t user_end = raw.find_first_of(":/@", scheme + 3);
  // The host follows the last @ before the path: an earlier @ is a 0 of the password misread.
  // A slash before the @ is an l or an I the reading misread, unless a port stands before it.
  const size_t path = raw.find('/', scheme + 3);
  size_t host_at = raw.rfind('@', path == raw.npos ? raw.npos : path);
  if (host_at != raw.npos && host_at < scheme + 3)
    host_at = raw.npos;
  if (host_at == raw.npos && path != raw.npos && user_end != raw.npos && raw[user_end] == ':') {
    const std::string_view before = raw.substr(user_end + 1, path - user_end - 1);
    const size_t at = raw.find('@', path);
    if (!before.empty() && !std::all_of(before.begin(), before.end(), is_digit) && at != raw.npos &&
        raw.find('/', path + 1) > at)
      host_at = at;
  }
  if (host_at != raw.npos) {
    if (user_end != raw.npos && raw[user_end] == ':' && user_end + 1 < host_at)
      hits.push_back(span_hit(line, w, raw, user_end + 1, host_at));
    return;
  }
  const size_t colon = raw.find(':', scheme + 3);
  if (colon == raw.npos)
    return;
  for (size_t k = w + 1; k < words.size() && k <= w + 3; ++k) {
    const size_t at = words[k].text.find('@');
    if (at == std::string::npos)
      continue;
    if (colon + 1 < raw.size())
      hits.push_back(span_hit(line, w, raw, colon + 1, raw.size()));
    for (size_t m = w + 1; m < k; ++m)
      hits.push_back(whole_hit(line, m, words[m].text));
    if (at > 0)
      hits.push_back(span_hit(line, k, words[k].text, 0, at));
    return;
  }
}

// A key name: one that means a secret, or any key given a value with `:` or `=`.
bool key_word(std::string_view raw) {
  std::string_view t = trim_space(raw);
  const size_t op = t.find_first_of(":=");
  const std::string_view name = trim_marks(t.substr(0, op));
  if (name.empty())
    return false;
  const KeyClass key = classify_key(name);
  return key == KeyClass::strong || (key == KeyClass::weak && op != t.npos);
}

bool prefix_word(std::string_view raw) {
  Groups g;
  for (const Prefix& p : prefixes())
    if (p.pattern->find(raw, 0, g))
      return true;
  return false;
}

}  // namespace

NoiseLines as_ascii(const NoiseLines& lines) {
  NoiseLines out = lines;
  for (auto& line : out) {
    for (auto& word : line) {
      if (std::all_of(word.text.begin(), word.text.end(),
                      [](char c) { return (static_cast<unsigned char>(c) & 0x80) == 0; }))
        continue;
      std::u32string scalars = unicode::to_scalars(word.text);
      for (char32_t& c : scalars)
        if (auto a = ascii_for(c))
          c = *a;
      word.text = unicode::to_utf8(scalars);
    }
  }
  return out;
}

bool is_ordinary_word(std::string_view text) {
  const std::string_view t = trim_marks(text);
  if (t.empty() || t.size() > 20)
    return false;
  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (is_lower(c))
      continue;
    if (is_upper(c) && (i == 0 || is_upper(t[i - 1])))
      continue;
    if ((c == '.' || c == '!' || c == '?') && i + 1 == t.size())
      continue;
    return false;
  }
  // Letters that no language strings together without a vowel are a token's.
  return t.find_first_of("aeiouyAEIOUY") != t.npos;
}

namespace {

// A piece of a signed token the reading cut out of it (`Gci0iJIUZIINiIsInR5cCI6.eyIz`): its
// parts are long and random, and only the last may be short, where the cut fell. A host's or a
// file's name has short parts, or parts of plain lower case.
bool signed_token_piece(std::string_view t) {
  constexpr size_t kShortestPart = 8;
  size_t begin = 0;
  while (true) {
    const size_t end = t.find('.', begin);
    if (end == t.npos)
      return begin > 0 && begin < t.size();
    const std::string_view part = t.substr(begin, end - begin);
    const bool upper = std::any_of(part.begin(), part.end(), is_upper);
    const bool lower = std::any_of(part.begin(), part.end(), is_lower);
    const bool digit = std::any_of(part.begin(), part.end(), is_digit);
    if (part.size() < kShortestPart || upper + lower + digit < 2)
      return false;
    begin = end + 1;
  }
}

}  // namespace

bool is_token_fragment(std::string_view text) {
  const std::string_view t = trim_marks(text);
  // Armour dashes belong to a key block's markers, not to a token.
  if (t.size() < 2 || t.front() == '-' || t.find("://") != t.npos || t.find("---") != t.npos)
    return false;
  if (!std::all_of(t.begin(), t.end(), in_body_alphabet))
    return false;
  // Base64 pads with = at its end only: one inside is an assignment.
  const size_t eq = t.find('=');
  if (eq != t.npos && t.find_first_not_of('=', eq) != t.npos)
    return false;
  if (is_ordinary_word(t))
    return false;
  // A path names files, not a token.
  if ((t.front() == '/' || t.front() == '~' || t.front() == '.') &&
      std::count(t.begin(), t.end(), '/') >= 2)
    return false;
  return !looks_like_url(t) || std::count(t.begin(), t.end(), '.') == 0 || signed_token_piece(t);
}

namespace {
void search_prefixes(const reading::TextLine& words, const Joined& j, uint64_t line,
                     NoiseHits& hits);
}  // namespace

void confused_prefix_step(const NoiseLines& lines, uint64_t line, NoiseHits& hits) {
  const reading::TextLine& words = lines[line];
  if (words.empty())
    return;
  const Joined j = join(words);
  Groups g;
  try {
    search_prefixes(words, j, line, hits);
  } catch (const SearchFailed&) {
    // Not knowing what the line holds is no reason to show it: each word whose own search
    // fails is hidden, as a failed search on one word is everywhere.
    for (size_t w = 0; w < words.size(); ++w) {
      // A word this short holds neither a prefix with its token nor a piece worth a search.
      if (words[w].text.size() < 3)
        continue;
      try {
        for (const Prefix& p : prefixes())
          (void)p.pattern->find(words[w].text, 0, g);
      } catch (const SearchFailed&) {
        hits.push_back(whole_hit(line, w, words[w].text));
      }
    }
  }
}

namespace {

void search_prefixes(const reading::TextLine& words, const Joined& j, uint64_t line,
                     NoiseHits& hits) {
  Groups g;
  for (const Prefix& p : prefixes()) {
    size_t from = 0;
    while (from < j.text.size() && p.pattern->find(j.text, from, g)) {
      from = std::max(g[0].end, g[0].begin + 1);
      const Body b = body_at(words, j, g[0].end);
      const bool shaped = b.digit ? (b.upper || b.lower) : (b.upper && b.lower);
      if (b.alnum < p.min_body || !shaped)
        continue;
      hide_joined(words, j, line, g[0].begin, b.end, hits);
    }
  }
}

}  // namespace

namespace {

// Settings strung together with semicolons (connection strings): each pair is judged alone.
void semicolon_pairs(const reading::TextLine& words, uint64_t line, size_t w, NoiseHits& hits) {
  const std::string_view raw = words[w].text;
  if (raw.find(';') == raw.npos || raw.find('=') == raw.npos)
    return;
  size_t begin = 0;
  while (begin < raw.size()) {
    const size_t end = std::min(raw.find(';', begin), raw.size());
    const std::string_view pair = raw.substr(begin, end - begin);
    const size_t eq = pair.find('=');
    if (eq != pair.npos && eq + 1 < pair.size()) {
      const KeyClass key = classify_key(pair.substr(0, eq));
      // The last value may go on after a space the reading put in it: judged with its rest.
      const bool goes_on =
          end == raw.size() && w + 1 < words.size() && is_token_fragment(words[w + 1].text);
      if (is_secret_value(pair.substr(eq + 1), key) || (key != KeyClass::none && goes_on))
        hits.push_back(span_hit(line, w, raw, begin + eq + 1, end));
    }
    begin = end + 1;
  }
}

// A query parameter whose & the reading took for another glyph (é, 4, 6): the parameter's name
// still says what its value is.
void misread_query(const reading::TextLine& words, uint64_t line, size_t w, NoiseHits& hits) {
  static const Regex* const pattern = new Regex(
      R"((?i)(?:api_*key|access_*token|token|secret|passw(?:or)?d|s[i1l|]g)[=\-]([^&#\s]{2,}))", 0,
      "query pattern");
  const std::string_view raw = words[w].text;
  if (raw.find('?') == raw.npos)
    return;
  Groups g;
  size_t from = raw.find('?');
  while (from < raw.size() && pattern->find(raw, from, g)) {
    // A short value is one only where the reading cut it at a space and it goes on.
    const bool goes_on =
        g[1].set && g[1].end == raw.size() && w + 1 < words.size() &&
        (is_token_fragment(words[w + 1].text) || password_piece(words[w + 1].text));
    if (g[1].set && (g[1].end - g[1].begin >= 6 || goes_on))
      hits.push_back(span_hit(line, w, raw, g[1].begin, g[1].end));
    if (goes_on)
      hits.push_back(whole_hit(line, w + 1, words[w + 1].text));
    from = std::max(g[0].end, g[0].begin + 1);
  }
}

}  // namespace

bool password_piece(std::string_view raw) {
  const std::string_view t = trim_marks(raw);
  if (t.size() < 2 || looks_like_url(t) || is_ordinary_word(t) ||
      std::string_view("-.$~").find(t.front()) != std::string_view::npos ||
      t.find_first_of("/()") != std::string_view::npos)
    return false;
  const bool printable = std::all_of(t.begin(), t.end(), [](char c) { return c > ' ' && c < 127; });
  const bool alnum = std::any_of(t.begin(), t.end(), [](char c) { return is_alnum(c); });
  return printable && alnum && has_mixed_classes(t);
}

namespace {

// A key that means a secret whose value the reading cut short or glued to the operator:
// `KEY=abc defgh…` and `password =_value`.
void short_or_glued_value(const reading::TextLine& words, uint64_t line, size_t w,
                          NoiseHits& hits) {
  const std::string_view raw = words[w].text;
  const size_t op = raw.find_first_of(":=");
  if (op != raw.npos && op > 0 && op + 1 < raw.size() && raw.find("://") == raw.npos &&
      w + 1 < words.size() &&
      (is_token_fragment(words[w + 1].text) || password_piece(words[w + 1].text)) &&
      classify_key(raw.substr(0, op)) == KeyClass::strong) {
    hits.push_back(span_hit(line, w, raw, op + 1, raw.size()));
    hits.push_back(whole_hit(line, w + 1, words[w + 1].text));
    return;
  }
  if (op == raw.npos && w + 1 < words.size() && classify_key(trim_marks(raw)) == KeyClass::strong) {
    const std::string_view next = words[w + 1].text;
    if (next.size() > 1 && (next[0] == '=' || next[0] == ':') && next[1] != '=' &&
        is_secret_value(next.substr(1), KeyClass::strong))
      hits.push_back(span_hit(line, w + 1, next, 1, next.size()));
    // `passwd - T5Tx…`: the equals sign read as a hyphen. Prose puts a dash there too, so only
    // a value that mixes character classes is taken.
    // A terminal's cursor after either word reads as an underscore (`self.secret_ - secret_`):
    // the variable of the key's own name is no value.
    const auto bare = [](std::string_view t) {
      t = trim_token(t);
      while (!t.empty() && t.back() == '_')
        t.remove_suffix(1);
      const size_t dot = t.find_last_of('.');
      return dot == t.npos ? t : t.substr(dot + 1);
    };
    if ((next == "-" || next == "--") && w + 2 < words.size() &&
        has_mixed_classes(bare(words[w + 2].text)) &&
        bare(words[w + 2].text) != bare(trim_marks(raw)) &&
        is_secret_value(words[w + 2].text, KeyClass::strong))
      hits.push_back(whole_hit(line, w + 2, words[w + 2].text));
  }
  // `DB_PASSWORD-wi…`: an environment name glued to its value by a misread equals sign.
  const size_t dash = raw.find('-');
  if (op == raw.npos && dash != raw.npos && dash > 0) {
    const std::string_view name = raw.substr(0, dash);
    const size_t value = raw.find_first_not_of('-', dash);
    const bool env_name = std::all_of(
        name.begin(), name.end(), [](char c) { return is_upper(c) || is_digit(c) || c == '_'; });
    if (env_name && value != raw.npos && classify_key(name) == KeyClass::strong &&
        is_secret_value(raw.substr(value), KeyClass::strong))
      hits.push_back(span_hit(line, w, raw, value, raw.size()));
  }
}

}  // namespace

void credential_context_step(const NoiseLines& lines, uint64_t line, NoiseHits& hits) {
  const reading::TextLine& words = lines[line];
  for (size_t w = 0; w < words.size(); ++w) {
    try {
      flag_values(words, line, w, hits);
      header_values(words, line, w, hits);
      spaced_url(words, line, w, hits);
      semicolon_pairs(words, line, w, hits);
      misread_query(words, line, w, hits);
      short_or_glued_value(words, line, w, hits);
    } catch (const SearchFailed&) {
      hits.push_back(whole_hit(line, w, words[w].text));
    }
  }
}

bool random_value(std::string_view text, size_t most_foreign) {
  std::string_view raw = trim_marks(text);
  while (!raw.empty() && (raw.back() == '*' || raw.back() == '\'' || raw.back() == '"'))
    raw.remove_suffix(1);
  // A sign outside ASCII (¥ for a V), or a question mark for a 7, is a letter the reading spelt
  // so: a few of them stand in for one each.
  std::string letters;
  size_t foreign = 0;
  for (size_t i = 0; i < raw.size(); ++i) {
    const auto c = static_cast<unsigned char>(raw[i]);
    if (c == '\'' || c == '`' || c == '(' || c == ')') {
      letters += 'l';  // a quote or a bracket inside the value is a thin letter the reading lost
    } else if (c == '?') {
      letters += 'x';
      ++foreign;
    } else if (c < 0x80) {
      letters += raw[i];
    } else if ((c & 0xC0) == 0xC0) {
      letters += 'x';
      ++foreign;
    }
  }
  const std::string_view t = letters;
  if (t.size() < 8 || foreign > most_foreign ||
      !std::all_of(t.begin(), t.end(), in_body_alphabet) || is_mask(t))
    return false;
  const bool digit = std::any_of(t.begin(), t.end(), is_digit);
  const bool upper = std::any_of(t.begin(), t.end(), is_upper);
  const bool lower = std::any_of(t.begin(), t.end(), is_lower);
  // A digest or an identifier in hex (a UUID's groups too) is what its label says it is; a
  // secret key's hex value is covered by its key's own rules. The reading spells a few of its
  // digits as other letters (h for b, l for 1); a random string is mostly letters past f.
  const auto hex = [](char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
  };
  if (5 * size_t(std::count_if(t.begin(), t.end(), [&](char c) { return !hex(c); })) <= t.size())
    return false;
  // A name in camel case mixes cases too; a random string of some length, or with a digit, is
  // not a name.
  return !is_ordinary_word(t) &&
         ((digit && (upper || lower)) || (upper && lower && t.size() >= 12));
}

namespace {

// Whether word `w` stands right after an assignment's operator (`=`, `:`, `key=`).
bool after_an_operator(const reading::TextLine& words, size_t w) {
  if (w == 0)
    return false;
  const std::string_view before = words[w - 1].text;
  return !before.empty() && (before.back() == '=' || before.back() == ':') && before != "==";
}

// A random value right after an assignment: where the recogniser was unsure of it, the key
// before it may be the misread part.
bool unsure_assigned_value(const reading::TextLine& words, size_t w) {
  return after_an_operator(words, w) && random_value(words[w].text);
}

// A key read together with the terminal's cursor under it comes back as one word about as tall
// as two lines, its letters lost ("ee", "errs") and often the operator after it too. Such a word
// just before a value (its operator and a misread piece of the key between them at most) says
// the value's key may be lost. The value's own height is the measure, and a value read with its
// quotes or a misread sign stands a little taller than its letters: the key counts as tall from
// 1.6 times the value's height.
bool after_a_key_read_with_the_cursor(const reading::TextLine& words, size_t w) {
  for (size_t k = w; k-- > 0 && k + 3 >= w;)
    if (10 * uint64_t(words[k].h) >= 16 * uint64_t(words[w].h) && words[k].w >= words[w].h)
      return true;
  return false;
}

// The value that starts at word `w`, read in pieces where the reading broke it (`"wOm3Kt¥)
// JqlsfHkB*`): its words up to the line's end or its closing quote, at most three, as one text.
// Returns how many words it takes.
size_t value_pieces(const reading::TextLine& words, size_t w, std::string& joined) {
  joined.clear();
  size_t n = 0;
  for (size_t k = w; k < words.size() && n < 3; ++k, ++n) {
    const std::string_view text = words[k].text;
    if (n > 0 && text.find_first_of("=:") != text.npos)
      break;
    joined += text;
    if (n == 0 ? text.size() > 1 && text.find_first_of("\"'", 1) != text.npos
               : text.find_first_of("\"'") != text.npos) {
      ++n;
      break;
    }
  }
  return n;
}

}  // namespace

void unsure_word_step(const NoiseLines& lines, uint64_t line, NoiseHits& hits) {
  constexpr float kUnsure = 30;
  const reading::TextLine& words = lines[line];
  // A line that starts with its operator lost its key to the reading (a cursor under the key
  // read with it as one tall word, set on a line of its own): a random value after it is judged
  // as if the recogniser were unsure of it.
  if (words.size() >= 2 && (words[0].text == "=" || words[0].text == ":") &&
      unsure_assigned_value(words, 1))
    hits.push_back(whole_hit(line, 1, words[1].text));
  std::string value;
  for (size_t w = 1; w < words.size(); ++w) {
    if (!after_a_key_read_with_the_cursor(words, w))
      continue;
    const std::string_view own = words[w].text;
    const bool quoted = !own.empty() && (own.front() == '"' || own.front() == '\'');
    if (!quoted && !after_an_operator(words, w))
      continue;
    // With the key lost, the reading is as unsure of its value: in colour it puts a sign for one
    // letter in five (`"uEuDgetcV¥eRcY¥cxk®`, `"COXtpKGnGaFmEg*d"`, a star or an angle bracket for
    // a quote or a letter), and a password's own signs (`#`, `!`) are letters of it too: each
    // counts as a letter the reading put.
    const size_t pieces = value_pieces(words, w, value);
    for (char& c : value)
      if (c > ' ' && c < 0x7f && !is_alnum(c) && c != '"' && c != '\'' && !in_body_alphabet(c))
        c = '?';
    if (random_value(value, std::max<size_t>(2, char_count(value) / 5))) {
      for (size_t k = w; k < w + pieces; ++k)
        hits.push_back(whole_hit(line, k, words[k].text));
      w += pieces - 1;
    }
  }
  for (size_t w = 0; w < words.size(); ++w) {
    if (!(words[w].confidence < kUnsure) || words[w].text.empty() || is_mask(words[w].text) ||
        reads_as_code_or_placeholder(words[w].text))
      continue;
    // The rest of a call the reading broke at a space (`hash_password(form. password)`).
    if (w > 0 && words[w].text.find(')') != std::string::npos &&
        words[w].text.find('(') == std::string::npos &&
        words[w - 1].text.find('(') != std::string::npos &&
        words[w - 1].text.find(')') == std::string::npos)
      continue;
    const std::string_view own = words[w].text;
    const size_t op = own.find_first_of(":=");
    bool beside = true;  // a search that fails next to the word counts as a prefix found
    try {
      beside = (w > 0 && (key_word(words[w - 1].text) || prefix_word(words[w - 1].text) ||
                          is_flag(trim_marks(words[w - 1].text), kSecretFlags))) ||
               (op != own.npos && op + 1 < own.size() && key_word(own)) || prefix_word(own) ||
               unsure_assigned_value(words, w);
    } catch (const SearchFailed&) {
    }
    if (beside)
      hits.push_back(whole_hit(line, w, words[w].text));
  }
}

namespace {

// A word as the token it was read from: the glyphs the reading puts for a token's own ones
// (@ for 0; [, ], |, ( and ) for l, I or J; a quote inside the word for a thin letter; an
// accented letter for a plain one) put back. Empty when the word holds anything else.
std::string as_token_piece(std::string_view raw) {
  const std::string_view t = trim_marks(raw);
  std::string out;
  for (size_t i = 0; i < t.size();) {
    const auto c = static_cast<unsigned char>(t[i]);
    if (c >= 0x80) {
      // Only a Latin letter with a mark (U+00C0 to U+024F, two bytes) stands for a plain one.
      const auto next = i + 1 < t.size() ? static_cast<unsigned char>(t[i + 1]) : 0u;
      if (c < 0xC3 || c > 0xC9 || (next & 0xC0) != 0x80)
        return {};
      out += 'e';
      i += 2;
      continue;
    }
    if (c == '@')
      out += '0';
    else if (c == '[' || c == ']' || c == '|' || c == '(' || c == ')')
      out += 'l';
    else if ((c == '\'' || c == '`') && i > 0 && i + 1 < t.size())
      out += 'l';  // a quote inside a word is a letter the reading lost (b, l, i)
    else if (in_body_alphabet(static_cast<char>(c)))
      out += static_cast<char>(c);
    else
      return {};
    ++i;
  }
  return out;
}

// Whether a word may be a piece of a token cut by the reading: one after the first may keep
// the hyphen the cut left at its front (`...Dowt -WOskx`).
bool run_piece(std::string_view raw, bool first) {
  std::string_view t = trim_marks(raw);
  if (!first && t.size() > 1 && t[0] == '-' && t[1] != '-')
    t.remove_prefix(1);
  if (t.size() < 3 || looks_like_url(t))
    return false;
  const std::string piece = as_token_piece(t);
  return !piece.empty() && is_token_fragment(piece);
}

// A signed token's parts are joined by dots, each part long; a name's or a host's are short.
std::string undotted(const std::string& t) {
  constexpr size_t kShortestPart = 8;
  std::string out;
  size_t begin = 0;
  while (begin <= t.size()) {
    const size_t end = std::min(t.find('.', begin), t.size());
    if (end - begin < kShortestPart)
      return t;
    out += t.substr(begin, end - begin);
    begin = end + 1;
  }
  return out;
}

}  // namespace

void fragment_run_step(const NoiseLines& lines, uint64_t line, NoiseHits& hits) {
  const reading::TextLine& words = lines[line];
  for (size_t s = 0; s < words.size();) {
    size_t e = s;
    std::string run, read_run;
    // A quote, a comma or a colon at a piece's end closes the token (`…HF", "expires_in":`),
    // and a quote at a piece's start opens another.
    const auto closes = [](std::string_view raw) {
      return std::string_view("\"',;:").find(raw.back()) != std::string_view::npos;
    };
    while (e < words.size() && run_piece(words[e].text, e == s) &&
           !(e > s && (words[e].text[0] == '"' || words[e].text[0] == '\''))) {
      run += trim_marks(words[e].text);
      read_run += as_token_piece(words[e++].text);
      if (closes(words[e - 1].text))
        break;
    }
    if ((e - s >= 2 && token_shaped_run(run)) || (e > s && misread_token_run(undotted(read_run)))) {
      for (size_t k = s; k < e; ++k)
        hits.push_back(whole_hit(line, k, words[k].text));
    }
    s = std::max(e, s + 1);
  }
}

void take_in_fragments(const NoiseLines& lines, NoiseHits& hits) {
  const NoiseHits walked = hits;
  for (const SecretHit& hit : walked) {
    const reading::TextLine& words = lines[hit.line];
    // A list's separator or a closing quote ends the token. A quote closes only what one opened
    // on the line before it: alone at a fragment's end it is a letter the reading lost (`eyJh'`
    // for eyJhb…).
    const auto closes = [&](size_t k) {
      const std::string_view raw = words[k].text;
      if (raw.empty())
        return false;
      const char q = raw.back();
      if (q == ';' || q == ',')
        return true;
      if (q != '"' && q != '\'')
        return false;
      if (raw.substr(0, raw.size() - 1).find(q) != raw.npos)
        return true;
      for (size_t j = 0; j < k; ++j)
        if (words[j].text.find(q) != std::string::npos)
          return true;
      return false;
    };
    if (hit.end >= char_count(words[hit.word].text) && !closes(hit.word)) {
      for (size_t k = hit.word + 1; k < words.size(); ++k) {
        // One or two characters are a piece of the token only with more of it after: alone
        // they show nothing of it, and they are as likely a line's own short word.
        const std::string_view piece = trim_marks(words[k].text);
        const bool short_piece = piece.size() <= 2;
        const bool more_after = k + 1 < words.size() && is_token_fragment(words[k + 1].text) &&
                                trim_marks(words[k + 1].text).size() > 2;
        if (short_piece ? !(more_after && !piece.empty() &&
                            std::all_of(piece.begin(), piece.end(), in_body_alphabet))
                        : !is_token_fragment(words[k].text))
          break;
        hits.push_back(whole_hit(hit.line, k, words[k].text));
        if (closes(k))
          break;
      }
    }
    if (hit.start == 0) {
      for (size_t k = hit.word; k > 0 && is_token_fragment(words[k - 1].text); --k) {
        const std::string_view raw = words[k - 1].text;
        if (raw.find_first_of(":=") != raw.npos)
          break;  // a key name, not a piece of the value
        if (k == 1 && std::all_of(raw.begin(), raw.end(), is_digit))
          break;  // an editor's line number
        hits.push_back(whole_hit(hit.line, k - 1, raw));
      }
    }
  }
}

namespace {

// Whether a line's first word begins a line of its own rather than going on with a token
// wrapped from the line above: it opens with a double quote (`"id":`) or assigns
// (`DB_PASSWORD=""`), it holds an empty value (`secret-""`), it is a name of lower-case words
// (`password_hash`), a log's time stamp, or a short commit id that ordinary words follow (`59cad41
// Merge branch`). A token's rest is none of these.
bool opens_a_line(const reading::TextLine& next, bool in_quotes) {
  const std::string_view first = next.front().text;
  // Inside an open quote the rest may be broken into pieces of any letters (`j yRAuBc`), but an
  // operator of its own among them starts an assignment (`secret = ""`).
  if (in_quotes) {
    for (size_t k = 0; k < next.size() && k < 3; ++k)
      if (next[k].text == "=" || next[k].text == ":" ||
          next[k].text.find("\"\"") != std::string::npos)
        return true;
    return false;
  }
  // A double quote opens a new string (`"id":`); an apostrophe may be a letter misread.
  if (first.front() == '"' || first.find("\"\"") != first.npos)
    return true;
  // A log's time stamp, its bracket read either way (`(2026-12-10`).
  if ((first.front() == '[' || first.front() == '(') && first.size() > 4 &&
      std::all_of(first.begin() + 1, first.end(), [](char c) {
        return is_digit(c) || c == '-' || c == ':' || c == '.' || c == ']' || c == ')';
      }))
    return true;
  const size_t eq = first.find('=');
  if (eq != first.npos && first.find_first_not_of('=', eq) != first.npos)
    return true;
  if (std::all_of(first.begin(), first.end(), [](char c) { return is_lower(c) || c == '_'; }))
    return true;
  // A short commit id opening a log's line; a token's rest is as likely followed by words.
  if (first.size() > 12 || !std::all_of(first.begin(), first.end(), [](char c) {
        return is_digit(c) || (c >= 'a' && c <= 'f');
      }))
    return false;
  size_t ordinary = 0;
  for (size_t k = 1; k < next.size() && k < 4; ++k)
    ordinary += is_ordinary_word(next[k].text) && char_count(trim_marks(next[k].text)) >= 3;
  return ordinary >= 2;
}

}  // namespace

void continue_wrapped_values(const NoiseLines& lines, NoiseHits& hits) {
  if (lines.size() < 2)
    return;
  double right = 0, left = 1e18;
  std::vector<double> widths;
  // A terminal wraps at a number of columns, not of pixels: in a proportional font a row of
  // narrow glyphs ends well short of the widest row although it is as full.
  const auto columns = [](const reading::TextLine& l) {
    size_t n = l.empty() ? 0 : l.size() - 1;
    for (const auto& w : l)
      n += char_count(w.text);
    return n;
  };
  size_t widest = 0;
  for (const auto& l : lines) {
    if (l.empty())
      continue;
    widest = std::max(widest, columns(l));
    right = std::max(right, double(l.back().x) + double(l.back().w));
    left = std::min(left, double(l.front().x));
    widths.push_back(median_char_width(l));
  }
  if (widths.empty())
    return;
  std::nth_element(widths.begin(), widths.begin() + std::ptrdiff_t(widths.size() / 2),
                   widths.end());
  const double cw = widths[widths.size() / 2];
  const NoiseHits walked = hits;
  for (const SecretHit& hit : walked) {
    for (uint64_t l = hit.line; l + 1 < lines.size();) {
      const reading::TextLine& words = lines[l];
      if (words.empty() || (l == hit.line && (hit.word + 1 != words.size() ||
                                              hit.end < char_count(words[hit.word].text))))
        break;
      const reading::TextWord& last = words.back();
      const reading::TextLine& next = lines[l + 1];
      if (next.empty())
        break;
      // The value stands after a quote that its line does not close: `password = "Cu6m`.
      char q = 0;
      if (l == hit.line) {
        for (char c : {'"', '\''}) {
          size_t count = 0, last_word = 0;
          for (size_t k = 0; k < words.size(); ++k) {
            const std::string_view t = words[k].text;
            size_t n = static_cast<size_t>(std::count(t.begin(), t.end(), c));
            // An opening quote the reading doubled (`""a0xylCzk`) is one.
            if (t.size() > 2 && t[0] == c && t[1] == c && t[2] != c)
              --n;
            count += n;
            if (n)
              last_word = k;
          }
          // The quote opens the value itself, in its word or just before it: one left open
          // further back (`git.examp'e.com`, an apostrophe) is not the value's.
          if (count % 2 == 1 && last_word <= hit.word && last_word + 1 >= hit.word)
            q = c;
        }
      }
      const bool open_quote = q != 0;
      constexpr size_t kFewestColumns = 40;
      const bool full = right - (double(last.x) + double(last.w)) <= 2 * cw ||
                        (widest >= kFewestColumns && columns(words) + 2 >= widest);
      const bool at_edge = full && double(next.front().x) - left <= 2 * cw;
      if (!open_quote && !at_edge)
        break;
      if (open_quote) {
        // An open quote takes the next line's words up to the one that closes it. The reading
        // may break that rest of the value into pieces, one of a letter or two (`j yRAuBc
        // fduhz"`): together they are the rest of the token.
        if (opens_a_line(next, true))
          break;
        const size_t reach = std::min<size_t>(next.size(), 4);
        size_t closing = 0;
        while (closing < reach && next[closing].text.find(q) == std::string::npos)
          ++closing;
        if (closing > 0 && closing < reach) {
          std::string rest;
          for (size_t k = 0; k <= closing; ++k)
            rest += next[k].text;
          if (is_token_fragment(rest) && has_mixed_classes(trim_marks(rest))) {
            for (size_t k = 0; k <= closing; ++k)
              hits.push_back(whole_hit(l + 1, k, next[k].text));
            break;
          }
        }
        for (size_t k = 0; k < next.size() && k < 3; ++k) {
          const std::string_view t = next[k].text;
          // A closing quote the reading took for a star or an apostrophe (`ojtOIQpH*`).
          const bool misread_close = t.size() > 4 && (t.back() == '*' || t.back() == '\'') &&
                                     is_token_fragment(t.substr(0, t.size() - 1));
          const bool closes = t.find(q) != std::string::npos || misread_close;
          if (!closes && !is_token_fragment(t))
            break;
          hits.push_back(whole_hit(l + 1, k, next[k].text));
          if (closes)
            break;
        }
        break;
      }
      // What goes on at the left edge looks like the rest of a token, not a new line's start.
      const std::string_view first = next.front().text;
      // A token's rest is mostly letters and digits; a line that starts with a name and its
      // misread operator (LC_ALL-C.UTF-8) is not.
      const std::string_view rest = trim_marks(first);
      const auto alnum = static_cast<size_t>(std::count_if(rest.begin(), rest.end(), is_alnum));
      if (!(is_token_fragment(first) || misread_piece(first)) || first.back() == ':' ||
          first.back() == '=' || rest.size() < 4 || !has_mixed_classes(rest) ||
          5 * alnum < 4 * rest.size() || opens_a_line(next, false))
        break;
      // Its own fragments on that line are taken in after, as any hit's are.
      hits.push_back(whole_hit(l + 1, 0, next.front().text));
      if (next.size() > 1 || open_quote)
        break;
      ++l;
    }
  }
}

void misread_run_step(const NoiseLines& lines, uint64_t line, NoiseHits& hits) {
  const reading::TextLine& words = lines[line];
  for (size_t s = 0; s < words.size(); ++s) {
    // A random token with a few signs the reading put for its letters, in up to three pieces
    // where the reading put spaces in it.
    std::string run;
    size_t signs = 0;
    for (size_t e = s; e < words.size() && e < s + 3; ++e) {
      size_t own = 0;
      const std::string piece = signs_as_letters(words[e].text, own);
      const size_t eq = piece.find('=');
      if (piece.size() < 3 || is_ordinary_word(piece) || looks_like_url(piece) ||
          (eq != piece.npos && piece.find_first_not_of('=', eq) != piece.npos) ||
          (e > s && (words[e].text[0] == '"' || words[e].text[0] == '\'')))
        break;
      // A piece with signs in it is long: a short one is as likely a word with its punctuation.
      if (own > 0 && (piece.size() < 12 || 8 * own > piece.size()))
        break;
      run += piece;
      signs += own;
      if (signs >= 1 && 8 * signs <= run.size() && misread_token_run(run)) {
        for (size_t k = s; k <= e; ++k)
          hits.push_back(whole_hit(line, k, words[k].text));
        s = e;
        break;
      }
    }
  }
  // A token of many signs the reading cut at a space (`2KQN^I26!^aG@7 &1K#Uw#D`): each piece
  // mixes classes, and together they pass the tests a whole one passes.
  for (size_t s = 0; s + 1 < words.size(); ++s) {
    const std::string_view a = trim_marks(words[s].text), b = trim_marks(words[s + 1].text);
    if (a.size() < 4 || b.size() < 4 || !password_piece(a) || !password_piece(b) ||
        a.find_first_of(":=") != a.npos)
      continue;
    const std::string joined = std::string(a) + std::string(b);
    if (joined.find_first_of("\"'") == joined.npos && symbolic_token(joined)) {
      hits.push_back(whole_hit(line, s, words[s].text));
      hits.push_back(whole_hit(line, s + 1, words[s + 1].text));
      ++s;
    }
  }
}

}  // namespace vellora::secrets::detail
