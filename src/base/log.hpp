#pragma once
// Structured logging: one global subscriber writing lines to standard output, one logger per
// target (the constants of base/log_targets.hpp). A line is the time, the level, the target, the
// message, then the fields as name=value. The filter comes from SPDLOG_LEVEL (errors only when
// it is unset or invalid); NO_COLOR turns colours off.
//
// Never pass a secret (token, password, link, recognised screen text) as a message or field.
#include <initializer_list>
#include <string>
#include <string_view>

namespace vellora::log {

enum class Level { debug, info, warn, error };

struct Field {
  std::string_view name;
  std::string value;
};
using Fields = std::initializer_list<Field>;

// Installs the global subscriber. A second call fails with "Unable to install global subscriber".
void install();
// Installs the subscriber if none is installed yet (tests and tools).
void install_once();

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message, Fields fields = {});

inline void debug(std::string_view target, std::string_view message, Fields fields = {}) {
  write(Level::debug, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, Fields fields = {}) {
  write(Level::info, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, Fields fields = {}) {
  write(Level::warn, target, message, fields);
}
inline void error(std::string_view target, std::string_view message, Fields fields = {}) {
  write(Level::error, target, message, fields);
}

// The filter that SPDLOG_LEVEL text gives, or nullopt-like "error" default when it is invalid:
// exposed for tests. Returns the effective level of `target`.
Level level_for(std::string_view filter, std::string_view target);

}  // namespace vellora::log
