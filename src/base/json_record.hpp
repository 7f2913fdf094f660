#pragma once
// Records in JSON: the one way the program reads a record from a JSON value and writes one.
//
// Reading is strict, in either of a record's two forms:
// - an object: keys exact, unknown keys skipped, a repeated key of the record refused
//   ("duplicate field `k`"), values of exactly the field's type; of these problems the one met
//   first reading the body is told, whatever order the keys are declared in; and at the end
//   the first absent required key in declaration order refused ("missing field `k`");
// - an array of the values in declaration order (only where the record allows it): a value the
//   form needs that is not there is refused ("invalid length n, expected struct X with N
//   elements", n the position of that value from 0), values beyond the last key are refused
//   ("trailing characters").
// A record's `static T read_json(const json::Value&)` reads its fields in declaration order
// through one RecordReader and calls finish(); json::read<T>(text) parses and reads it.
//
// Writing: a record's `json::Value to_json() const` builds `json::Value::object({...})` with its
// members in declaration order (add_present for members left out when absent); json::write
// or json::write_pretty turns it into text.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace vellora::json {

// How a reader's message counts values: "1 element", "3 elements".
std::string element_count(std::size_t count);

class RecordReader {
 public:
  // The object form only. `name` is what a wrong kind of value is said to miss ("struct User").
  RecordReader(const Value& value, std::string_view name);
  // The object form, or the array form of `elements` values.
  RecordReader(const Value& value, std::string_view name, std::size_t elements);

  // A key without default.
  template <class T>
  T required(std::string_view key) {
    const Value* v = next(key, true, true);
    if (v == nullptr)
      return T{};
    auto got = attempt<T>(*v);
    return got ? std::move(*got) : T{};
  }

  // A key whose absence (or null) means none. In the array form its value must still be there
  // unless `array_default` lets a short array leave it out.
  template <class T>
  std::optional<T> optional(std::string_view key, bool array_default = false) {
    const Value* v = next(key, !array_default, false);
    if (v == nullptr || v->is_null())
      return std::nullopt;
    return attempt<T>(*v);
  }

  // A key that takes `fallback` when absent (a null is still refused).
  template <class T>
  T defaulted(std::string_view key, T fallback) {
    const Value* v = next(key, false, false);
    if (v == nullptr)
      return fallback;
    auto got = attempt<T>(*v);
    return got ? std::move(*got) : std::move(fallback);
  }

  // Ends the record: refuses what the object form met first, else the first absent required
  // key, or an overlong array.
  void finish();

 private:
  // The value of `key` (object form) or the next value (array form); nullptr when absent. An
  // absent value that the array form needs is refused at once; an absent key that the object
  // form needs is noted for finish().
  const Value* next(std::string_view key, bool array_needed, bool object_needed);

  // `value` read as T. In the object form a refusal is kept for finish() (the earliest in the
  // body wins), and none is answered meanwhile; the array form is read in body order already.
  template <class T>
  std::optional<T> attempt(const Value& value) {
    if (array_)
      return decode<T>(value);
    try {
      return decode<T>(value);
    } catch (const Error& e) {
      note(e);
      return std::nullopt;
    }
  }
  void note(const Error& problem);

  const Value& value_;
  std::string_view name_;
  std::size_t elements_ = 0;
  bool array_ = false;
  std::size_t index_ = 0;
  std::optional<std::string> missing_;
  std::optional<Error> problem_;
};

}  // namespace vellora::json
