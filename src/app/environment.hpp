#pragma once
// The service side and the base address every service call starts from.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace vellora::app {

// The side of the service. This build always talks to production.
enum class Target : uint8_t { production, local };

std::optional<Target> parse_target(std::string_view name);
std::string_view target_name(Target target);

// The origin of the deployed service (scheme and host, no trailing slash): a build setting.
std::string_view production_origin();

// VELLORA_API_URL less every trailing "/" when it is set, valid UTF-8 and not blank (Unicode
// white space only); otherwise the production origin. The variable is read on every call; no
// lock is taken. An override that would send clear text to a host off this machine is ignored
// with a warning.
std::string api_base(Target target);

// The same rule over a given override value (nullptr when unset), for tests.
std::string api_base_from(const char* override_value);

// One line for the person who set VELLORA_API_URL (nullptr when unset) when the program will not
// use it as written, or cannot: what was ignored and why, without any user name or password, query
// or fragment the value carries. None when it is unset or used as given.
std::optional<std::string> api_override_note(const char* override_value);

bool can_switch_target();

// What `environment` answers: {target, base, switchable, note}, `note` the text of
// api_override_note when the override was not taken as it is (else null).
json::Value environment_info(Target target);

}  // namespace vellora::app
