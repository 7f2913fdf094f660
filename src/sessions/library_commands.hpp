#pragma once
// The signed-in person's library: past sessions, the detail of one, and the search over the
// screen text kept with their recordings. The service's status error is shown alone.
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "base/async.hpp"
#include "base/json.hpp"

namespace vellora::sessions {

async::Task<json::Value> my_sessions(app::App& app);
async::Task<json::Value> session_detail(app::App& app, std::string id);
async::Task<json::Value> search_library(app::App& app, std::string query);

// `text` as a form value: ASCII letters, digits and "*-._" stay, a space becomes "+", every other
// byte of its UTF-8 form "%XX" in upper-case hexadecimal.
std::string form_encode(std::string_view text);

// "{base}/api/account/search?q={query}". A base that does not make a URL throws
// "invalid API url" with the parser's reason.
std::string search_url(std::string_view base, std::string_view query);

}  // namespace vellora::sessions
