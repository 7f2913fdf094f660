/*
 * Walks one JSON value as a record, by position for an array and by name for an object. A missing
 * required key does not stop an object read: the field gets a default value and the key is noted,
 * so the result counts only once finish() has returned. The reader keeps a reference to the value
 * and a view of the long name, and both must outlive it.
 */
#include "api/records/reader.hpp"

namespace vellora::api::records {

RecordReader::RecordReader(const json::Value& value, std::string_view name,
                           std::string_view long_name, Forms forms)
    : value_(value), long_name_(long_name) {
  array_ = forms == Forms::object_or_array && value.is_array();
  if (!array_ && !value.is_object())
    json::invalid_type(value, name);
}

const json::Value* RecordReader::next(std::string_view key, bool array_needed, bool object_needed) {
  if (array_) {
    const auto& items = value_.as_array();
    const auto at = index_++;
    if (at < items.size())
      return &items[at];
    if (array_needed) {
      json::fail_at(value_.end(), "invalid length " + std::to_string(items.size()) + ", expected " +
                                      std::string(long_name_));
    }
    return nullptr;
  }
  const json::Value* found = nullptr;
  // The loop runs on after a match, because only a full pass can find a second copy of the key.
  for (const auto& [k, v] : value_.as_object()) {
    if (k != key)
      continue;
    if (found != nullptr)
      json::fail_at(v.key_end(), "duplicate field `" + k + "`");
    found = &v;
  }
  // Only the first missing key is kept, so finish() reports the earliest one read.
  if (found == nullptr && object_needed && !missing_)
    missing_ = std::string(key);
  return found;
}

void RecordReader::finish() {
  if (array_) {
    const auto& items = value_.as_array();
    if (index_ < items.size())
      json::fail_at(items[index_].begin(), "trailing characters");
    return;
  }
  if (missing_)
    json::fail_at(value_.end(), "missing field `" + *missing_ + "`");
}

}  // namespace vellora::api::records
