#pragma once
// JSON as the service and the interface speak it: a strict reader that remembers where every node
// ended (so decoding errors can say "at line L column C"), a compact writer, and strict decoding
// of values into C++ types (records read through base/json_record.hpp).
//
// Numbers keep the form they were written in: non-negative integers as u64, negative integers as
// i64, anything with a fraction or exponent as f64, and so are "-0" and integers beyond the
// 64-bit ranges.
// Objects keep their members in order, duplicates included, so record readers can refuse them.
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace vellora::json {

// A place in the text: line from 1, column = bytes consumed on that line. Line 0 means unknown
// (a value built in code rather than read).
struct Position {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  bool known() const { return line != 0; }
  friend bool operator==(const Position&, const Position&) = default;
};

// A reading or decoding failure. `message()` is the reader's text alone, `text()`/`what()` add
// " at line L column C" when the position is known. Callers that must not show positions (the
// command dispatcher decodes arguments that way) use `message()`.
class Error : public vellora::Error {
 public:
  Error(std::string message, Position position);

  const std::string& message() const { return message_; }
  Position position() const { return position_; }
  std::string with_position() const { return text(); }

 private:
  std::string message_;
  Position position_;
};

class Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;
using Object = std::vector<Member>;

enum class Kind {
  null,
  boolean,
  unsigned_integer,
  negative_integer,
  floating,
  string,
  array,
  object
};

template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                  !std::same_as<T, char8_t> && !std::same_as<T, char16_t> &&
                  !std::same_as<T, char32_t> && !std::same_as<T, wchar_t>;

// Writers can hand records to Value directly by giving them `Value to_json() const`.
template <class T>
concept HasToJson = requires(const T& t) {
  { t.to_json() } -> std::convertible_to<Value>;
};

class Value {
 public:
  Value() noexcept : data_(nullptr) {}
  Value(std::nullptr_t) noexcept : data_(nullptr) {}
  Value(bool b) noexcept : data_(b) {}
  template <Integer T>
  Value(T n) noexcept {
    if constexpr (std::is_signed_v<T>) {
      if (n < 0) {
        data_ = static_cast<std::int64_t>(n);
        return;
      }
    }
    data_ = static_cast<std::uint64_t>(n);
  }
  Value(double d) noexcept : data_(d) {}
  Value(float f) noexcept : data_(static_cast<double>(f)) {}
  Value(std::string s) noexcept : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(Array a) noexcept : data_(std::move(a)) {}
  Value(Object o) noexcept : data_(std::move(o)) {}
  template <class T>
  Value(const std::optional<T>& o) : Value() {
    if (o)
      *this = Value(*o);
  }
  template <class T>
  requires(!std::same_as<T, Value>) Value(const std::vector<T>& items) : data_(Array{}) {
    auto& out = std::get<Array>(data_);
    out.reserve(items.size());
    for (const auto& item : items)
      out.emplace_back(item);
  }
  template <HasToJson T>
  Value(const T& record) : Value(record.to_json()) {}

  // Value::object({{"id", id}, {"name", name}}) keeps the members in the order given.
  static Value object(std::initializer_list<Member> members = {}) { return Value(Object(members)); }
  static Value array(std::initializer_list<Value> items = {}) { return Value(Array(items)); }

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::null; }
  bool is_bool() const { return kind() == Kind::boolean; }
  bool is_number() const {
    return kind() == Kind::unsigned_integer || kind() == Kind::negative_integer ||
           kind() == Kind::floating;
  }
  bool is_string() const { return kind() == Kind::string; }
  bool is_array() const { return kind() == Kind::array; }
  bool is_object() const { return kind() == Kind::object; }

  // Accessors for the kind the value holds; asking for another kind is a programming error and
  // throws vellora::Error.
  bool as_bool() const;
  std::uint64_t as_u64() const;
  std::int64_t as_i64() const;
  double as_f64() const;  // any number, converted
  const std::string& as_string() const;
  const Array& as_array() const;
  Array& as_array();
  const Object& as_object() const;
  Object& as_object();

  // The first member with this key, or nullptr (also when this is not an object).
  const Value* find(std::string_view key) const;

  // Building step by step: append a member to an object or an item to an array.
  Value& add_member(std::string key, Value value);
  // Appends the member only when `value` holds one (an absent one is left out, not null).
  template <class T>
  Value& add_present(std::string key, const std::optional<T>& value) {
    if (value)
      add_member(std::move(key), Value(*value));
    return *this;
  }
  Value& push_back(Value item);

  // Where the reader found this node: `end` just after it, `begin` just before it, and for a
  // member of an object `key_end` just after its key. Unknown for values built in code.
  Position end() const { return end_; }
  Position begin() const { return begin_; }
  Position key_end() const { return key_end_; }
  void set_positions(Position begin, Position end) {
    begin_ = begin;
    end_ = end;
  }
  void set_key_end(Position p) { key_end_ = p; }

  // Equal content; positions are ignored. Numbers compare by their kind and value, so 1 and 1.0
  // differ.
  friend bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

 private:
  std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array,
               Object>
      data_;
  Position begin_, end_, key_end_;
};

// Strict RFC 8259 reading of one value with nothing but white space after it. Invalid UTF-8
// inside strings becomes U+FFFD. Nesting deeper than 127 levels is refused.
Value parse(std::string_view text);

// Compact text, members in the order held. Non-finite numbers are written as null.
std::string write(const Value& value);
// The same with every object's members in ascending byte order of their keys (request bodies).
std::string write_sorted(const Value& value);
// For files a person may open: each array item and object member on a line of its own, indented
// by two spaces per level, ": " after keys, empty containers as "[]" and "{}", no line break
// after the last closing bracket.
std::string write_pretty(const Value& value);

// ---- Decoding values into C++ types ---------------------------------------------------------

// What a mismatched node was, in the reader's words: `string "abc"`, `integer `5``, `map`, ...
std::string describe(const Value& value);

// Errors positioned at a node: after it (the usual place) or before it.
[[noreturn]] void fail_at(Position position, std::string message);
[[noreturn]] void invalid_type(const Value& value, std::string_view expected);
[[noreturn]] void invalid_value(const Value& value, std::string_view expected);

template <class T>
struct Decoder;  // specialised below; user records use `static T read_json(const Value&)`

template <class T>
concept HasReadJson = requires(const Value& v) {
  { T::read_json(v) } -> std::convertible_to<T>;
};

template <class T>
T decode(const Value& value) {
  if constexpr (HasReadJson<T>) {
    return T::read_json(value);
  } else {
    return Decoder<T>::read(value);
  }
}

// Parses `text` and decodes it as T.
template <class T>
T read(std::string_view text) {
  return decode<T>(parse(text));
}

// A string naming one of `names`: its index. Anything else fails the way a reader names it:
// "unknown variant `x`, expected `a` or `b`", or for a value that is not a string
// "invalid type: ..., expected string or map".
std::size_t variant_index(const Value& value, std::span<const std::string_view> names);
inline std::size_t variant_index(const Value& value,
                                 std::initializer_list<std::string_view> names) {
  return variant_index(value, std::span<const std::string_view>(names.begin(), names.size()));
}

template <>
struct Decoder<Value> {
  static Value read(const Value& v) { return v; }
  static std::string_view expected() { return "any valid JSON value"; }
};

template <>
struct Decoder<std::string> {
  static std::string read(const Value& v) {
    if (!v.is_string())
      invalid_type(v, expected());
    return v.as_string();
  }
  static std::string_view expected() { return "a string"; }
};

template <>
struct Decoder<bool> {
  static bool read(const Value& v) {
    if (!v.is_bool())
      invalid_type(v, expected());
    return v.as_bool();
  }
  static std::string_view expected() { return "a boolean"; }
};

template <>
struct Decoder<double> {
  static double read(const Value& v) {
    if (!v.is_number())
      invalid_type(v, expected());
    return v.as_f64();
  }
  static std::string_view expected() { return "f64"; }
};

template <Integer T>
struct Decoder<T> {
  static T read(const Value& v) {
    switch (v.kind()) {
      case Kind::unsigned_integer: {
        const std::uint64_t n = v.as_u64();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
          invalid_value(v, expected());
        }
        return static_cast<T>(n);
      }
      case Kind::negative_integer: {
        const std::int64_t n = v.as_i64();
        if constexpr (std::is_unsigned_v<T>) {
          invalid_value(v, expected());
        } else {
          if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
            invalid_value(v, expected());
          }
          return static_cast<T>(n);
        }
      }
      default:
        invalid_type(v, expected());
    }
  }
  static std::string_view expected() {
    constexpr bool s = std::is_signed_v<T>;
    switch (sizeof(T)) {
      case 1:
        return s ? "i8" : "u8";
      case 2:
        return s ? "i16" : "u16";
      case 4:
        return s ? "i32" : "u32";
      default:
        return s ? "i64" : "u64";
    }
  }
};

template <class T>
struct Decoder<std::optional<T>> {
  static std::optional<T> read(const Value& v) {
    if (v.is_null())
      return std::nullopt;
    return decode<T>(v);
  }
};

template <class T>
struct Decoder<std::vector<T>> {
  static std::vector<T> read(const Value& v) {
    if (!v.is_array())
      invalid_type(v, expected());
    std::vector<T> out;
    out.reserve(v.as_array().size());
    for (const auto& item : v.as_array())
      out.push_back(decode<T>(item));
    return out;
  }
  static std::string_view expected() { return "a sequence"; }
};

}  // namespace vellora::json
