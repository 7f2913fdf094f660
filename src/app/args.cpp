/*
 * Checks a command's JSON arguments against the types its table row declares, then hands them out
 * as C++ values. Args::decode does the checking through argument_error and keeps a copy of each
 * value; the typed accessors look a value up by key and convert it without checking again. Each
 * accessor therefore has to match the type declared for its key. A plan is the exception: its
 * content is read only when plan is called.
 */
#include "app/args.hpp"

#include <fmt/format.h>

#include "base/error.hpp"

namespace vellora::app {

namespace {

// Always holds a text; the optional return type lets the checks return it directly.
std::optional<std::string> type_error(const json::Value& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", json::describe(value), expected);
}

// Stops at the first item that does not fit. With nulls allowed ["a", null] passes; without, the
// null is reported as not being a string.
std::optional<std::string> list_error(const json::Value& value, bool nulls_allowed) {
  if (!value.is_array())
    return type_error(value, "a sequence");
  for (const auto& item : value.as_array()) {
    if (item.is_string() || (nulls_allowed && item.is_null()))
      continue;
    return type_error(item, "a string");
  }
  return std::nullopt;
}

std::optional<std::string> target_error(const json::Value& value) {
  const std::string* variant = nullptr;
  if (value.is_string()) {
    variant = &value.as_string();
  } else if (value.is_object()) {
    // An enum may also be written as a map with the variant as its only key.
    if (value.as_object().size() != 1) {
      return fmt::format("invalid value: map, expected map with a single key");
    }
    // Only the key counts: {"local": 1} names the variant local, and the value beside it is
    // ignored.
    variant = &value.as_object().front().first;
  } else {
    return type_error(value, "string or map");
  }
  if (parse_target(*variant))
    return std::nullopt;
  return fmt::format("unknown variant `{}`, expected `production` or `local`", *variant);
}

// The types whose absent key reads as null. optional_text_list is not among them: its items may be
// null, but the list itself has to be given.
bool missing_means_null(ArgType type) {
  return type == ArgType::optional_text || type == ArgType::optional_text_list_or_null;
}

}  // namespace

std::optional<std::string> argument_error(ArgType type, const json::Value& value) {
  switch (type) {
    case ArgType::text:
      return value.is_string() ? std::nullopt : type_error(value, "a string");
    case ArgType::boolean:
      return value.is_bool() ? std::nullopt : type_error(value, "a boolean");
    case ArgType::optional_text:
      return value.is_string() || value.is_null() ? std::nullopt : type_error(value, "a string");
    case ArgType::optional_text_list:
      return list_error(value, true);
    case ArgType::text_list:
      return list_error(value, false);
    case ArgType::optional_text_list_or_null:
      return value.is_null() ? std::nullopt : list_error(value, false);
    case ArgType::plan:
      return std::nullopt;  // its form is read once, by Args::plan
    case ArgType::target:
      return target_error(value);
  }
  // Reached only by a value outside the enumerators, since each case above returns.
  return std::nullopt;
}

// Walks the declared arguments in table order, so the first bad one there is reported and
// undeclared payload keys are ignored. Key and command names are kept as views: the CommandInfo's
// text has to outlive the Args.
Args Args::decode(const CommandInfo& command, const json::Value& payload) {
  Args args;
  args.command_ = command.name;
  for (const auto& arg : command.args) {
    const json::Value* given = payload.find(arg.key);
    if (given == nullptr) {
      if (missing_means_null(arg.type)) {
        // A copy of a named null: moving a temporary Value trips a false uninitialised-use warning
        // in GCC 12's optimiser.
        static const json::Value null_value;
        args.values_.emplace_back(arg.key, null_value);
        continue;
      }
      throw Error(
          fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}",
                      arg.key, command.name, command.name, arg.key));
    }
    if (auto reason = argument_error(arg.type, *given)) {
      throw Error(
          fmt::format("invalid args `{}` for command `{}`: {}", arg.key, command.name, *reason));
    }
    args.values_.emplace_back(arg.key, *given);
  }
  return args;
}

// Throws for a key the table row does not declare; a declared optional key left out of the payload
// is found here as null.
const json::Value& Args::at(std::string_view key) const {
  for (const auto& [k, v] : values_) {
    if (k == key)
      return v;
  }
  throw Error(fmt::format("the command declares no argument `{}`", key));
}

// The reference points into this Args and is valid only as long as it lives.
const std::string& Args::text(std::string_view key) const {
  return at(key).as_string();
}

bool Args::boolean(std::string_view key) const {
  return at(key).as_bool();
}

std::optional<std::string> Args::optional_text(std::string_view key) const {
  const auto& v = at(key);
  if (v.is_null())
    return std::nullopt;
  return v.as_string();
}

std::vector<std::optional<std::string>> Args::optional_text_list(std::string_view key) const {
  std::vector<std::optional<std::string>> out;
  for (const auto& item : at(key).as_array()) {
    out.push_back(item.is_null() ? std::nullopt : std::optional<std::string>(item.as_string()));
  }
  return out;
}

std::vector<std::string> Args::text_list(std::string_view key) const {
  std::vector<std::string> out;
  for (const auto& item : at(key).as_array())
    out.push_back(item.as_string());
  return out;
}

// Keeps null and [] apart: null or an absent key gives nullopt, [] gives an empty list.
std::optional<std::vector<std::string>> Args::optional_text_list_or_null(
    std::string_view key) const {
  if (at(key).is_null())
    return std::nullopt;
  return text_list(key);
}

api::Plan Args::plan(std::string_view key) const {
  try {
    return json::decode<api::Plan>(at(key));
  } catch (const json::Error& e) {
    throw Error(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, e.message()));
  }
}

Target Args::target(std::string_view key) const {
  const auto& v = at(key);
  // Dereferenced unchecked because decode has already passed the value through target_error, which
  // accepts only a known name or a map with one known key.
  return *parse_target(v.is_string() ? v.as_string() : v.as_object().front().first);
}

}  // namespace vellora::app
