#pragma once
// Replies of the sign-in service: its error codes as sentences for the person, and the session
// token that a sign-in reply carries in its header.
#include <optional>
#include <string>
#include <string_view>

#include "api/http.hpp"
#include "base/json.hpp"

namespace vellora::auth {

// A status from 200 to 299 passes and the reply is returned. Otherwise throws vellora::Error whose
// whole text is one sentence: a known error code or the status 429 gives its fixed sentence, else
// the body's `message`, else its `error` (first character upper-cased, nothing added), else
// "That didn't work. Try again.".
api::Reply check_auth_reply(api::Reply reply);

// The token of the first "set-auth-token" header when it is usable: not empty, and every byte a
// tab or printable ASCII. Otherwise nullopt and the body's token is taken.
std::optional<std::string> header_token(const api::Reply& reply);

// The `dev_code` of a successful reply that e-mailed a code, or null when it has none or the body
// does not read as that answer (which is no error).
json::Value dev_code_of(const api::Reply& reply);

}  // namespace vellora::auth
