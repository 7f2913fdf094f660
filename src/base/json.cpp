/*
 * Reads JSON text into Value trees, writes such trees back in three layouts, and builds the error
 * messages raised about a value's type or content. Parsing is one recursive descent that stamps
 * each value with the positions where it began and ended, so a complaint made long after parsing
 * can still name a line and column. Syntax errors and those later complaints both leave as
 * json::Error. Writing is one recursive function steered by a Layout. Text that is not valid UTF-8
 * is sanitized both on the way in and on the way out, and members keep their order, duplicates
 * included, unless sorted output is asked for.
 */
#include "base/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include <unicode/uchar.h>

#include "base/unicode.hpp"

namespace vellora::json {

namespace {

template <class T>
std::string decimal(T n) {
  // The longest 64-bit integers, 18446744073709551615 and -9223372036854775808, take 20
  // characters. to_chars writes no terminating zero, so the string is built from the end pointer
  // it returns.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, n);
  return std::string(buf, res.ptr);
}

// An unknown position leaves the message as it is, so errors without a place in a text carry no
// made-up line and column.
std::string with_suffix(const std::string& message, Position p) {
  if (!p.known())
    return message;
  return message + " at line " + decimal(p.line) + " column " + decimal(p.column);
}

// Throws the plain vellora::Error, without a position: this reports a caller using the wrong
// accessor. Being noreturn, it lets the accessors below end their failing branch without a return.
[[noreturn]] void wrong_kind(const char* wanted) {
  throw vellora::Error(std::string("json value is not ") + wanted);
}

// Bounds the recursion of parse_value through parse_array and parse_object, and so the stack that
// a text can make the parser use. 127 nested containers are accepted and the 128th is refused;
// arrays and objects count together.
constexpr int kMaxDepth = 127;

// Holds a view of the text, which must outlive the parse; the resulting Value owns copies of its
// strings. An instance serves one parse: a failure throws from the middle and leaves the cursor
// and the depth as they were.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  Value parse_document() {
    Value v = parse_value();
    skip_white_space();
    if (i_ < s_.size())
      fail_peek("trailing characters");
    return v;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
  std::uint32_t line_ = 1;
  std::size_t line_start_ = 0;
  int depth_ = 0;

  bool eof() const { return i_ >= s_.size(); }
  char peek() const { return s_[i_]; }

  // The column is the number of bytes, not characters, between the start of the line and `index`.
  // A column just after a byte is therefore that byte's number counted from 1. Too large a column
  // saturates instead of wrapping.
  Position position_of(std::size_t index) const {
    const std::size_t column = index - line_start_;
    return {line_, static_cast<std::uint32_t>(
                       std::min<std::size_t>(column, std::numeric_limits<std::uint32_t>::max()))};
  }
  // Bytes consumed so far on this line.
  Position here() const { return position_of(i_); }

  // Errors about a byte not consumed yet point at that byte, counting it.
  [[noreturn]] void fail_peek(const char* message) const {
    // In "[1,]" the bracket at index 3 is the offending byte, so the error says column 4. At the
    // end of the text the min keeps the column at the last byte that exists.
    throw Error(message, position_of(std::min(s_.size(), i_ + 1)));
  }
  // Errors about what was just consumed point just after it.
  [[noreturn]] void fail_here(const char* message) const { throw Error(message, here()); }

  // The one place where lines are counted. That suffices because a raw line break is valid JSON
  // only between tokens: inside a string, word or unfinished number it is an error.
  void skip_white_space() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '\n') {
        if (line_ < std::numeric_limits<std::uint32_t>::max())
          ++line_;
        line_start_ = i_ + 1;
      } else if (c != ' ' && c != '\t' && c != '\r') {
        return;
      }
      ++i_;
    }
  }

  Value parse_value() {
    skip_white_space();
    if (eof())
      fail_peek("EOF while parsing a value");
    // Taken after the white space and before the first byte, so `begin` is where the value itself
    // opens.
    const Position begin = here();
    Value v;
    switch (peek()) {
      case 'n':
        parse_word("null");
        break;
      case 't':
        parse_word("true");
        v = Value(true);
        break;
      case 'f':
        parse_word("false");
        v = Value(false);
        break;
      case '"':
        ++i_;
        v = Value(parse_string());
        break;
      case '[':
        v = parse_array();
        break;
      case '{':
        v = parse_object();
        break;
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
          v = parse_number();
        } else {
          fail_peek("expected value");
        }
    }
    // Set after the switch because its branches assign a whole new Value to `v`, which would
    // replace positions set earlier.
    v.set_positions(begin, here());
    return v;
  }

  // The caller has matched the first byte by its switch, so comparison starts at the second. A
  // wrong byte is consumed before the failure and is thus counted in the column. What follows the
  // word is left to the caller: in "nullx" the x is refused as trailing characters.
  void parse_word(std::string_view word) {
    ++i_;
    for (std::size_t k = 1; k < word.size(); ++k) {
      if (eof())
        fail_here("EOF while parsing a value");
      const char c = s_[i_++];
      if (c != word[k])
        fail_here("expected ident");
    }
  }

  // Called on the opening bracket, which is consumed after the depth check so that the error
  // points at that bracket. Each successful call is paired with the --depth_ at the end of
  // parse_array or parse_object, so siblings do not add up.
  void enter() {
    if (++depth_ > kMaxDepth)
      fail_peek("recursion limit exceeded");
    ++i_;
  }

  Value parse_array() {
    enter();
    Array items;
    skip_white_space();
    if (eof())
      fail_peek("EOF while parsing a list");
    if (peek() == ']') {
      ++i_;
    } else {
      for (;;) {
        items.push_back(parse_value());
        skip_white_space();
        if (eof())
          fail_peek("EOF while parsing a list");
        if (peek() == ']') {
          ++i_;
          break;
        }
        if (peek() != ',')
          fail_peek("expected `,` or `]`");
        ++i_;
        skip_white_space();
        // Without this check "[1,]" would be reported as a missing value. When the text ends after
        // the comma, parse_value reports it.
        if (!eof() && peek() == ']')
          fail_peek("trailing comma");
      }
    }
    --depth_;
    return Value(std::move(items));
  }

  Value parse_object() {
    enter();
    Object members;
    skip_white_space();
    if (eof())
      fail_peek("EOF while parsing an object");
    if (peek() == '}') {
      ++i_;
    } else {
      for (bool first = true;; first = false) {
        skip_white_space();
        if (eof())
          fail_peek(first ? "EOF while parsing an object" : "EOF while parsing a value");
        // An empty object was handled above, so a closing brace seen here can only follow a comma.
        if (peek() == '}')
          fail_peek("trailing comma");
        if (peek() != '"')
          fail_peek("key must be a string");
        ++i_;
        std::string key = parse_string();
        // Taken before the white space and the colon, so it marks the end of the key itself. It is
        // stored after parse_value, which returns the Value that has to carry it.
        const Position key_end = here();
        skip_white_space();
        if (eof())
          fail_peek("EOF while parsing an object");
        if (peek() != ':')
          fail_peek("expected `:`");
        ++i_;
        Value v = parse_value();
        v.set_key_end(key_end);
        // Repeated keys are all kept, in the order of the text; Value::find then answers with the
        // first.
        members.emplace_back(std::move(key), std::move(v));
        skip_white_space();
        if (eof())
          fail_peek("EOF while parsing an object");
        if (peek() == '}') {
          ++i_;
          break;
        }
        if (peek() != ',')
          fail_peek("expected `,` or `}`");
        ++i_;
      }
    }
    --depth_;
    return Value(std::move(members));
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9')
      return c - '0';
    if (c >= 'a' && c <= 'f')
      return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
      return c - 'A' + 10;
    return -1;
  }

  unsigned parse_hex4() {
    // i_ never passes the end of the text, so the subtraction cannot wrap. The cursor moves to the
    // end first so that the error is placed there and not at the start of the digits.
    if (s_.size() - i_ < 4) {
      i_ = s_.size();
      fail_here("EOF while parsing a string");
    }
    unsigned n = 0;
    for (int k = 0; k < 4; ++k) {
      const int d = hex_digit(s_[i_++]);
      if (d < 0)
        fail_here("invalid escape");
      // Each digit shifts the earlier ones up by four bits: "00E9" runs through 0, 0, 14 and 14 *
      // 16 + 9 = 233.
      n = n * 16 + static_cast<unsigned>(d);
    }
    return n;
  }

  void expect_escape_byte(char wanted) {
    if (eof())
      fail_here("EOF while parsing a string");
    if (s_[i_++] != wanted)
      fail_here("unexpected end of hex escape");
  }

  void parse_unicode_escape(std::string& out) {
    unsigned n = parse_hex4();
    if (n >= 0xDC00 && n <= 0xDFFF)
      fail_here("lone leading surrogate in hex escape");
    if (n >= 0xD800 && n <= 0xDBFF) {
      expect_escape_byte('\\');
      expect_escape_byte('u');
      const unsigned low = parse_hex4();
      if (low < 0xDC00 || low > 0xDFFF)
        fail_here("lone leading surrogate in hex escape");
      n = 0x10000 + ((n - 0xD800) << 10) + (low - 0xDC00);
    }
    unicode::append_utf8(out, static_cast<char32_t>(n));
  }

  // Called just after the opening quote; consumes the closing one.
  std::string parse_string() {
    std::string out;
    for (;;) {
      const std::size_t start = i_;
      while (i_ < s_.size()) {
        // Unsigned, since bytes from 0x80 up would be negative in a signed char and pass for
        // control characters. The bytes that stop the run are all ASCII, so a well-formed
        // multi-byte character is never split between runs.
        const auto c = static_cast<unsigned char>(s_[i_]);
        if (c == '"' || c == '\\' || c < 0x20)
          break;
        ++i_;
      }
      if (i_ > start) {
        const std::string_view run = s_.substr(start, i_ - start);
        if (unicode::is_valid_utf8(run)) {
          out += run;
        } else {
          out += unicode::sanitize_utf8(run);
        }
      }
      if (eof())
        fail_here("EOF while parsing a string");
      // The run stopped before the end of the text, so this byte is a quote, a backslash or a
      // control character.
      const char c = s_[i_++];
      if (c == '"')
        return out;
      if (c != '\\')
        fail_here("control character (\\u0000-\\u001F) found while parsing a string");
      if (eof())
        fail_here("EOF while parsing a string");
      switch (s_[i_++]) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u':
          parse_unicode_escape(out);
          break;
        default:
          fail_here("invalid escape");
      }
    }
  }

  bool digit_next() const { return !eof() && peek() >= '0' && peek() <= '9'; }

  // Checks the JSON grammar by hand and picks the kind: plain digits become an integer when they
  // fit, while a fraction, an exponent or too many digits make a float. The cursor stops at the
  // first byte that cannot belong to the number, which the caller judges.
  Value parse_number() {
    const std::size_t start = i_;
    const bool negative = peek() == '-';
    if (negative)
      ++i_;
    if (eof())
      fail_here("EOF while parsing a value");
    const char first = s_[i_++];
    std::uint64_t significand = 0;
    bool overflow = false;
    if (first == '0') {
      // JSON allows no leading zeros: "01" is an error, while "0", "0.5" and "0e1" go on.
      if (digit_next())
        fail_peek("invalid number");
    } else if (first >= '1' && first <= '9') {
      significand = static_cast<std::uint64_t>(first - '0');
      while (digit_next()) {
        const auto d = static_cast<std::uint64_t>(peek() - '0');
        // Tests whether significand * 10 + d would exceed the 64-bit maximum without computing it.
        // After 1844674407370955161 a 5 still fits and gives the maximum, while a 6 overflows. The
        // flag then stays set, and the remaining digits are just consumed.
        if (significand > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
          overflow = true;
        if (!overflow)
          significand = significand * 10 + d;
        ++i_;
      }
    } else {
      fail_here("invalid number");
    }
    bool is_float = overflow;
    if (!eof() && peek() == '.') {
      is_float = true;
      ++i_;
      if (eof())
        fail_peek("EOF while parsing a value");
      if (!digit_next())
        fail_peek("invalid number");
      while (digit_next())
        ++i_;
    }
    if (!eof() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      ++i_;
      if (!eof() && (peek() == '+' || peek() == '-'))
        ++i_;
      if (eof())
        fail_here("EOF while parsing a value");
      const char c = s_[i_++];
      if (c < '0' || c > '9')
        fail_here("invalid number");
      while (digit_next())
        ++i_;
    }
    if (!is_float) {
      if (!negative)
        return Value(significand);
      // "-0" has no integer form of its own: it reads as the float -0.0.
      if (significand == 0)
        return Value(-0.0);
      // 2^63 is included because it is the magnitude of the smallest int64. Subtracting from zero
      // in unsigned arithmetic avoids negating a value that has no positive signed form. A larger
      // magnitude becomes a double and may be rounded.
      if (significand <= std::uint64_t{1} << 63) {
        return Value(static_cast<std::int64_t>(0 - significand));
      }
      return Value(-static_cast<double>(significand));
    }
    return Value(parse_float(s_.substr(start, i_ - start)));
  }

  // Expects text that parse_number has already checked. from_chars ignores the locale, so the
  // decimal separator is a point everywhere.
  double parse_float(std::string_view text) const {
    double d = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(first, last, d);
    if (ec == std::errc() && ptr == last)
      return d;
    // from_chars gives the same error for too large and too small. 1e400 has magnitude 401 and is
    // refused; 1e-400 has -399 and becomes zero below, keeping its sign.
    if (ec == std::errc::result_out_of_range && decimal_magnitude(text) > 0) {
      fail_here("number out of range");
    }
    if (ec == std::errc::result_out_of_range)
      return text.front() == '-' ? -0.0 : 0.0;
    fail_here("invalid number");
  }

  // Roughly the power of ten of a well-formed number's leading digit (saturated): positive when
  // it is at least 1. Tells an overflow from an underflow.
  static long long decimal_magnitude(std::string_view text) {
    // Digits before the point count up from the first nonzero one, and zeros right after the point
    // count down. So 123 gives 3, and 0.001e5 gives -2 + 5 = 3.
    std::size_t k = text.front() == '-' ? 1 : 0;
    long long mag = 0;
    bool seen_digit = false;
    for (; k < text.size() && text[k] >= '0' && text[k] <= '9'; ++k) {
      if (text[k] != '0')
        seen_digit = true;
      if (seen_digit)
        ++mag;
    }
    if (k < text.size() && text[k] == '.') {
      for (++k; k < text.size() && text[k] >= '0' && text[k] <= '9'; ++k) {
        if (seen_digit)
          continue;
        if (text[k] != '0') {
          seen_digit = true;
        } else {
          --mag;
        }
      }
    }
    if (!seen_digit)
      return 0;
    if (k < text.size() && (text[k] == 'e' || text[k] == 'E')) {
      ++k;
      bool neg = false;
      if (text[k] == '+' || text[k] == '-')
        neg = text[k++] == '-';
      long long e = 0;
      // The cap keeps a very long exponent from overflowing long long, and is far beyond the
      // exponent range of a double.
      for (; k < text.size(); ++k)
        e = std::min<long long>(e * 10 + (text[k] - '0'), 1LL << 40);
      mag += neg ? -e : e;
    }
    return mag;
  }
};

void write_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;
  for (std::size_t k = 0; k < s.size(); ++k) {
    const auto c = static_cast<unsigned char>(s[k]);
    const char* escape = nullptr;
    switch (c) {
      case '"':
        escape = "\\\"";
        break;
      case '\\':
        escape = "\\\\";
        break;
      case '\b':
        escape = "\\b";
        break;
      case '\f':
        escape = "\\f";
        break;
      case '\n':
        escape = "\\n";
        break;
      case '\r':
        escape = "\\r";
        break;
      case '\t':
        escape = "\\t";
        break;
      default:
        if (c >= 0x20)
          continue;
    }
    out.append(s.substr(run, k - run));
    run = k + 1;
    if (escape != nullptr) {
      out += escape;
    } else {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  out.append(s.substr(run));
  out += '"';
}

// to_chars gives the shortest digits that read back as the same double. JSON has no infinity or
// NaN, so those become null.
void write_float(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, d);
  std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t e = text.find('e');
  if (e == std::string_view::npos) {
    out += text;
    // The ".0" keeps the kind: 2.0 written as "2" would be parsed back as an integer.
    if (text.find('.') == std::string_view::npos)
      out += ".0";
    return;
  }
  // The exponent without "+" and leading zeros: 1e21, 1e-7.
  out += text.substr(0, e + 1);
  std::size_t k = e + 1;
  if (text[k] == '+') {
    ++k;
  } else if (text[k] == '-') {
    out += '-';
    ++k;
  }
  // Stops before the last digit, so that an exponent never ends up empty.
  while (k + 1 < text.size() && text[k] == '0')
    ++k;
  out += text.substr(k);
}

struct Layout {
  bool sorted = false;     // members in ascending byte order of their keys
  std::size_t indent = 0;  // spaces per level; 0 writes everything on one line
};

// Before the next item of a container at `depth`: a comma unless it is the first, and in the
// indented layout a line break and the item's indent.
void item_break(std::string& out, const Layout& layout, std::size_t depth, bool first) {
  if (!first)
    out += ',';
  if (layout.indent != 0) {
    out += '\n';
    out.append(layout.indent * depth, ' ');
  }
}

// `depth` is the level of the container that holds the items' brackets; its items are indented one
// level deeper. It affects nothing but the indented layout.
void write_value(std::string& out, const Value& v, const Layout& layout, std::size_t depth) {
  switch (v.kind()) {
    case Kind::null:
      out += "null";
      return;
    case Kind::boolean:
      out += v.as_bool() ? "true" : "false";
      return;
    case Kind::unsigned_integer:
      out += decimal(v.as_u64());
      return;
    case Kind::negative_integer:
      out += decimal(v.as_i64());
      return;
    case Kind::floating:
      write_float(out, v.as_f64());
      return;
    case Kind::string:
      if (unicode::is_valid_utf8(v.as_string())) {
        write_string(out, v.as_string());
      } else {
        write_string(out, unicode::sanitize_utf8(v.as_string()));
      }
      return;
    case Kind::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v.as_array()) {
        item_break(out, layout, depth + 1, first);
        first = false;
        write_value(out, item, layout, depth + 1);
      }
      // Passing true gives the closing bracket its own line without a comma before it. An empty
      // container skips this and stays "[]" in each layout.
      if (!first)
        item_break(out, layout, depth, true);
      out += ']';
      return;
    }
    case Kind::object: {
      // Pointers are sorted instead of members, so the const value keeps its order and no member
      // is copied. The stable sort leaves repeated keys in their original order.
      std::vector<const Member*> members;
      members.reserve(v.as_object().size());
      for (const auto& m : v.as_object())
        members.push_back(&m);
      if (layout.sorted) {
        std::stable_sort(members.begin(), members.end(),
                         [](const Member* a, const Member* b) { return a->first < b->first; });
      }
      out += '{';
      bool first = true;
      for (const Member* m : members) {
        item_break(out, layout, depth + 1, first);
        first = false;
        // Wrapping the key in a Value sends it through the string case above, with its UTF-8 check
        // and escapes.
        write_value(out, Value(m->first), layout, depth + 1);
        out += layout.indent != 0 ? ": " : ":";
        write_value(out, m->second, layout, depth + 1);
      }
      if (!first)
        item_break(out, layout, depth, true);
      out += '}';
      return;
    }
  }
}

// Whether a message shows this character as \u{...} rather than as itself: controls, format
// characters, unassigned and private-use code points, separators other than the plain space,
// and a combining mark at the very start (it would join the opening quote).
bool shown_escaped(UChar32 c, bool first) {
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    // Other spaces, such as the no-break space U+00A0, look like a plain one and would mislead in
    // a message.
    case U_SPACE_SEPARATOR:
      return c != ' ';
    default:
      return first && u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND);
  }
}

// A string as a reader's message quotes it: in double quotes with quotes, backslashes and
// invisible characters escaped.
std::string quote(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  // The loop has no step of its own: next_scalar moves `k` past what it read. `start` is thus 0
  // for the first character alone.
  for (std::size_t k = 0; k < text.size();) {
    const std::size_t start = k;
    // An ill-formed subpart reads as U+FFFD and is shown as that.
    const char32_t c = unicode::next_scalar(text, k);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    if (!shown_escaped(static_cast<UChar32>(c), start == 0)) {
      unicode::append_utf8(out, c);
      continue;
    }
    std::string hex;
    for (auto v = static_cast<std::uint32_t>(c); v != 0 || hex.empty(); v >>= 4) {
      hex.insert(hex.begin(), kHex[v & 0xF]);
    }
    out += "\\u{" + hex + "}";
  }
  out += '"';
  return out;
}

}  // namespace

// The base class is initialized before the members, so `message` is still whole when with_suffix
// reads it and is moved from afterwards. message_ keeps the text without the position.
Error::Error(std::string message, Position position)
    : vellora::Error(with_suffix(message, position)),
      message_(std::move(message)),
      position_(position) {}

bool Value::as_bool() const {
  if (!is_bool())
    wrong_kind("a boolean");
  return std::get<bool>(data_);
}

// No conversion between the integer kinds: a negative integer throws here, and an unsigned one
// throws in as_i64 even when it would fit.
std::uint64_t Value::as_u64() const {
  if (kind() != Kind::unsigned_integer)
    wrong_kind("an unsigned integer");
  return std::get<std::uint64_t>(data_);
}

std::int64_t Value::as_i64() const {
  if (kind() != Kind::negative_integer)
    wrong_kind("a negative integer");
  return std::get<std::int64_t>(data_);
}

// Accepts all three number kinds. Integers beyond 2^53 in magnitude may be rounded.
double Value::as_f64() const {
  switch (kind()) {
    case Kind::unsigned_integer:
      return static_cast<double>(std::get<std::uint64_t>(data_));
    case Kind::negative_integer:
      return static_cast<double>(std::get<std::int64_t>(data_));
    case Kind::floating:
      return std::get<double>(data_);
    default:
      wrong_kind("a number");
  }
}

const std::string& Value::as_string() const {
  if (!is_string())
    wrong_kind("a string");
  return std::get<std::string>(data_);
}

const Array& Value::as_array() const {
  if (!is_array())
    wrong_kind("an array");
  return std::get<Array>(data_);
}

Array& Value::as_array() {
  if (!is_array())
    wrong_kind("an array");
  return std::get<Array>(data_);
}

const Object& Value::as_object() const {
  if (!is_object())
    wrong_kind("an object");
  return std::get<Object>(data_);
}

Object& Value::as_object() {
  if (!is_object())
    wrong_kind("an object");
  return std::get<Object>(data_);
}

// Searches in order, so the first of several equal keys wins. A value that is not an object gives
// nullptr like a missing key, without throwing. The pointer leads into this value and may dangle
// once members are added.
const Value* Value::find(std::string_view key) const {
  if (!is_object())
    return nullptr;
  for (const auto& [k, v] : std::get<Object>(data_)) {
    if (k == key)
      return &v;
  }
  return nullptr;
}

// Appends without looking for an equal key, so adding a key twice keeps both members. Throws when
// this value is not an object; it does not turn a null into one. Returning *this allows chained
// calls.
Value& Value::add_member(std::string key, Value value) {
  as_object().emplace_back(std::move(key), std::move(value));
  return *this;
}

Value& Value::push_back(Value item) {
  as_array().push_back(std::move(item));
  return *this;
}

Value parse(std::string_view text) {
  return Parser(text).parse_document();
}

std::string write(const Value& value) {
  std::string out;
  write_value(out, value, Layout{}, 0);
  return out;
}

// Sorting applies at every level, so member order makes no difference as long as no key repeats:
// {"b":1,"a":2} comes out as {"a":2,"b":1}.
std::string write_sorted(const Value& value) {
  std::string out;
  write_value(out, value, Layout{.sorted = true}, 0);
  return out;
}

std::string write_pretty(const Value& value) {
  std::string out;
  write_value(out, value, Layout{.indent = 2}, 0);
  return out;
}

std::string describe(const Value& v) {
  switch (v.kind()) {
    case Kind::null:
      return "null";
    case Kind::boolean:
      return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::unsigned_integer:
      return "integer `" + decimal(v.as_u64()) + "`";
    case Kind::negative_integer:
      return "integer `" + decimal(v.as_i64()) + "`";
    case Kind::floating: {
      // Plain decimal digits, never an exponent, and always a decimal point.
      char buf[400];
      // In fixed form the largest double has 309 digits and the smallest needs 324 places after
      // the point, so 400 bytes hold every finite value.
      const auto res = std::to_chars(buf, buf + sizeof buf, v.as_f64(), std::chars_format::fixed);
      std::string text(buf, res.ptr);
      if (text.find('.') == std::string::npos)
        text += ".0";
      return "floating point `" + text + "`";
    }
    case Kind::string:
      return "string " + quote(v.as_string());
    case Kind::array:
      return "sequence";
    case Kind::object:
      return "map";
  }
  return "value";
}

void fail_at(Position position, std::string message) {
  throw Error(std::move(message), position);
}

void invalid_type(const Value& value, std::string_view expected) {
  // A container is reported where it opens; anything else just after it.
  const Position where = value.is_array() || value.is_object() ? value.begin() : value.end();
  fail_at(where, "invalid type: " + describe(value) + ", expected " + std::string(expected));
}

void invalid_value(const Value& value, std::string_view expected) {
  fail_at(value.end(), "invalid value: " + describe(value) + ", expected " + std::string(expected));
}

// Returns the index of the first name equal to the string, compared byte for byte, so the order of
// `names` must match what the caller does with the index. The list of accepted names is built
// after the search has failed.
std::size_t variant_index(const Value& value, std::span<const std::string_view> names) {
  if (!value.is_string())
    invalid_type(value, "string or map");
  std::size_t index = 0;
  for (const auto name : names) {
    if (value.as_string() == name)
      return index;
    ++index;
  }
  std::string expected;
  if (names.size() == 0) {
    expected = "there are no variants";
  } else if (names.size() == 1) {
    expected = "expected `" + std::string(names[0]) + "`";
  } else if (names.size() == 2) {
    expected = "expected `" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  } else {
    expected = "expected one of ";
    bool first = true;
    for (const auto name : names) {
      if (!first)
        expected += ", ";
      first = false;
      expected += "`" + std::string(name) + "`";
    }
  }
  fail_at(value.end(), "unknown variant `" + value.as_string() + "`, " + expected);
}

}  // namespace vellora::json
