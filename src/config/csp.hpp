#pragma once
// The content security policy of the interface's page.
#include <string>
#include <string_view>
#include <vector>

namespace vellora::config {

// The built-in policy for a service whose production origin is `production_origin`
// ("https://host"): four directives, own origin only except pictures and the WebSocket origins.
std::string base_policy(std::string_view production_origin);

// `'sha256-…'` source for a script's bytes.
std::string sha256_source(std::string_view script);

// The policy as served with a page: the directives of `policy` with the given hash sources
// added to `script-src` (created with 'self' when missing, 'self' added when absent). Directives
// are written back "name source source; name …" in their order, a created one last.
std::string served_policy(std::string_view policy, const std::vector<std::string>& script_hashes);

}  // namespace vellora::config
