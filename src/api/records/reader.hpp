#pragma once
// Strict reading of one service record from a JSON value, in either of its two forms:
//
// - an object: keys exact, unknown keys skipped, a repeated key of the record refused
//   ("duplicate field `k`"), values of exactly the field's type, and at the end the first
//   absent required key in declaration order refused ("missing field `k`");
// - an array of the values in declaration order: a value the form needs that is not there is
//   refused ("invalid length n, expected struct X with N elements"), values beyond the last key
//   are refused ("trailing characters").
//
// A record reads its fields in declaration order through one RecordReader and calls finish().
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace vellora::api::records {

class RecordReader {
 public:
  enum class Forms { object_or_array, object_only };

  // `name` is what a wrong kind of value is said to miss ("struct User"); `long_name` what a
  // short array form is said to miss ("struct User with 3 elements").
  RecordReader(const json::Value& value, std::string_view name, std::string_view long_name,
               Forms forms = Forms::object_or_array);

  // A key without default.
  template <class T>
  T required(std::string_view key) {
    const json::Value* v = next(key, true, true);
    if (v == nullptr)
      return T{};
    return json::decode<T>(*v);
  }

  // A key whose absence (or null) means none. In the array form its value must still be there
  // unless `array_default` lets a short array leave it out.
  template <class T>
  std::optional<T> optional(std::string_view key, bool array_default = false) {
    const json::Value* v = next(key, !array_default, false);
    if (v == nullptr || v->is_null())
      return std::nullopt;
    return json::decode<T>(*v);
  }

  // A key that takes `fallback` when absent (a null is still refused).
  template <class T>
  T defaulted(std::string_view key, T fallback) {
    const json::Value* v = next(key, false, false);
    if (v == nullptr)
      return fallback;
    return json::decode<T>(*v);
  }

  // Ends the record: refuses the first absent required key or an overlong array.
  void finish();

 private:
  // The value of `key` (object form) or the next value (array form); nullptr when absent. An
  // absent value that the array form needs is refused at once; an absent key that the object
  // form needs is noted for finish().
  const json::Value* next(std::string_view key, bool array_needed, bool object_needed);

  const json::Value& value_;
  bool array_ = false;
  std::size_t index_ = 0;
  std::string_view long_name_;
  std::optional<std::string> missing_;
};

// The whole of `body` read as one record: nothing but white space may follow it.
template <class T>
T read_body(std::string_view body) {
  return json::decode<T>(json::parse(body));
}

}  // namespace vellora::api::records
