#include "app/environment.hpp"

#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "base/unicode.hpp"
#include "platform/http/address.hpp"

#include <cstdlib>

#ifndef VELLORA_PRODUCTION_ORIGIN
#error "VELLORA_PRODUCTION_ORIGIN must be set by the build"
#endif

namespace vellora::app {

std::optional<Target> parse_target(std::string_view name) {
  if (name == "production")
    return Target::production;
  if (name == "local")
    return Target::local;
  return std::nullopt;
}

std::string_view target_name(Target target) {
  return target == Target::production ? "production" : "local";
}

std::string_view production_origin() {
  return VELLORA_PRODUCTION_ORIGIN;
}

std::string api_base_from(const char* override_value) {
  if (override_value != nullptr) {
    std::string_view value(override_value);
    if (unicode::is_valid_utf8(value) && !unicode::trim_white_space(value).empty()) {
      while (!value.empty() && value.back() == '/')
        value.remove_suffix(1);
      // A user name or password in the address would be shown wherever the base is (errors,
      // logs, the `environment` answer) and sent as a credential of its own to every host.
      if (platform::http::has_userinfo(value)) {
        log::warn(log_targets::kMain,
                  "ignoring VELLORA_API_URL: it carries a user name or password");
        return std::string(production_origin());
      }
      // Every call adds its path to the base: after a query or a fragment it would be lost.
      if (value.find_first_of("?#") != std::string_view::npos) {
        log::warn(log_targets::kMain, "ignoring VELLORA_API_URL: it carries a query or a fragment");
        return std::string(production_origin());
      }
      // Plain http is for services on this machine only; anything else would carry tokens in
      // the clear. Other values are taken as given and fail at their first request.
      if (!platform::http::is_clear_text(value) || platform::http::may_contact(value))
        return std::string(value);
      log::warn(log_targets::kMain,
                "ignoring VELLORA_API_URL: plain http is only used on loopback");
    }
  }
  return std::string(production_origin());
}

std::optional<std::string> api_override_note(const char* override_value) {
  if (override_value == nullptr)
    return std::nullopt;
  const std::string_view value(override_value);
  const std::string production(production_origin());
  if (!unicode::is_valid_utf8(value))
    return "VELLORA_API_URL ignored: it is not valid UTF-8; using " + production;
  if (unicode::trim_white_space(value).empty())
    return "VELLORA_API_URL ignored: it is blank; using " + production;
  if (platform::http::has_userinfo(value))
    return "VELLORA_API_URL ignored: it carries a user name or password; using " + production;
  const std::string shown = platform::http::shown(value);
  if (platform::http::is_clear_text(value) && !platform::http::may_contact(value)) {
    return "VELLORA_API_URL ignored: plain http (" + shown +
           ") is only used on this machine; using " + production;
  }
  if (value.find_first_of("?#") != std::string_view::npos)
    return "VELLORA_API_URL ignored: it carries a query or a fragment; using " + production;
  std::string scheme(value.substr(0, value.find("://")));
  for (char& c : scheme)
    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  const bool web =
      value.find("://") != std::string_view::npos && (scheme == "http" || scheme == "https");
  if (!web || !platform::http::host_of(value))
    return "VELLORA_API_URL is not an http or https address with a host (\"" + shown +
           "\"): every request to the service will fail";
  return std::nullopt;
}

std::string api_base(Target /*target*/) {
  return api_base_from(std::getenv("VELLORA_API_URL"));
}

bool can_switch_target() {
  return false;
}

json::Value environment_info(Target target) {
  const auto note = api_override_note(std::getenv("VELLORA_API_URL"));
  return json::Value::object({{"target", target_name(target)},
                              {"base", api_base(target)},
                              {"switchable", can_switch_target()},
                              {"note", note ? json::Value(*note) : json::Value()}});
}

}  // namespace vellora::app
