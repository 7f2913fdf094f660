#pragma once
// The service calls of signing in and out and of the sign-in check.
#include <optional>
#include <string>

#include "api/context.hpp"
#include "api/records/account.hpp"
#include "base/async.hpp"

namespace vellora::auth {

// Asks the service who the token belongs to: the user, or nullopt when the service knows no
// session for it (a 401, or the body null). Throws vellora::Error for anything else: "couldn't
// reach {base}" and the cause, the sentence of check_auth_reply, or "unexpected answer from the
// API" and the reader's message.
async::Task<std::optional<api::User>> get_session(api::ApiContext& context, std::string token);

}  // namespace vellora::auth
