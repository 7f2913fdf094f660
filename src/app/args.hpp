#pragma once
// Decoding a command's arguments from its JSON payload, key by key, by the types the command
// table declares. A failure stops at the first bad argument with the text the interface shows.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/records/schedule.hpp"
#include "app/commands.hpp"
#include "app/environment.hpp"
#include "base/json.hpp"

namespace vellora::app {

class Args {
 public:
  Args() = default;

  // Throws vellora::Error "invalid args `{key}` for command `{name}`: {reason}". A payload that
  // is not an object has no keys.
  static Args decode(const CommandInfo& command, const json::Value& payload);

  const std::string& text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::optional<std::string> optional_text(std::string_view key) const;
  std::vector<std::optional<std::string>> optional_text_list(std::string_view key) const;
  std::vector<std::string> text_list(std::string_view key) const;
  std::optional<std::vector<std::string>> optional_text_list_or_null(std::string_view key) const;
  // Decoded on first use, so that a call is refused for a plan that does not read only once its
  // command reads it: throws "invalid args `{key}` for command `{name}`: {reader's message}".
  api::Plan plan(std::string_view key) const;
  Target target(std::string_view key) const;

 private:
  const json::Value& at(std::string_view key) const;
  std::string_view command_;
  std::vector<std::pair<std::string_view, json::Value>> values_;
};

// The reason text for one argument value that does not fit its type, or nullopt when it fits.
// Exposed for tests.
std::optional<std::string> argument_error(ArgType type, const json::Value& value);

}  // namespace vellora::app
