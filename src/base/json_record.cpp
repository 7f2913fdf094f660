/*
 * Walks one JSON value field by field: next() finds the value of each field, by key in an object
 * or by position in an array. What is wrong inside an object is kept until finish(), while a
 * needed array value that is not there is refused at once. The value and the name are not copied,
 * so both must outlive the reader.
 */
#include "base/json_record.hpp"

namespace vellora::json {

std::string element_count(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " element" : " elements");
}

RecordReader::RecordReader(const Value& value, std::string_view name) : value_(value), name_(name) {
  if (!value.is_object())
    invalid_type(value, name);
}

RecordReader::RecordReader(const Value& value, std::string_view name, std::size_t elements)
    : value_(value), name_(name), elements_(elements), array_(value.is_array()) {
  if (!array_ && !value.is_object())
    invalid_type(value, name);
}

// Each call in the array form uses up one position: with two items, a third needed read fails with
// "invalid length 2".
const Value* RecordReader::next(std::string_view key, bool array_needed, bool object_needed) {
  if (array_) {
    const auto& items = value_.as_array();
    const auto at = index_++;
    if (at < items.size())
      return &items[at];
    if (array_needed) {
      // The position of the value that is missing, as a reader meets it.
      fail_at(value_.end(), "invalid length " + std::to_string(at) + ", expected " +
                                std::string(name_) + " with " + element_count(elements_));
    }
    return nullptr;
  }
  const Value* found = nullptr;
  for (const auto& [k, v] : value_.as_object()) {
    if (k != key)
      continue;
    // The first value is still returned; finish() throws the noted duplicate.
    if (found != nullptr) {
      note(Error("duplicate field `" + k + "`", v.key_end()));
      break;
    }
    found = &v;
  }
  if (found == nullptr && object_needed && !missing_)
    missing_ = std::string(key);
  return found;
}

void RecordReader::note(const Error& problem) {
  const auto earlier = [](Position a, Position b) {
    return a.line < b.line || (a.line == b.line && a.column < b.column);
  };
  if (!problem_ || earlier(problem.position(), problem_->position()))
    problem_ = problem;
}

void RecordReader::finish() {
  // Comes before the missing key, which is only certain at the object's end.
  if (problem_)
    throw *problem_;
  if (array_) {
    const auto& items = value_.as_array();
    if (index_ < items.size())
      fail_at(items[index_].begin(), "trailing characters");
    return;
  }
  if (missing_)
    fail_at(value_.end(), "missing field `" + *missing_ + "`");
}

}  // namespace vellora::json
