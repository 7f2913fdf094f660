#pragma once
// The e-mail of the signed-in person: confirming the current address and changing it by a code
// sent to the new one. The handlers of `confirm_current_email`, `request_email_change` and
// `change_email`.
#include "app/dispatch.hpp"
#include "auth/saved_sign_in.hpp"
#include "base/async.hpp"
#include "base/json.hpp"

namespace vellora::auth {

async::Task<json::Value> confirm_current_email(app::Request request);
async::Task<json::Value> request_email_change(app::Request request);
async::Task<json::Value> change_email(app::Request request, const SignInFile& file);

}  // namespace vellora::auth
