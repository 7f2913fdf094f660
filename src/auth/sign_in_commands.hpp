#pragma once
// Signing in by e-mail code, signing out and the check of the saved sign-in at start-up: the
// handlers of `send_code`, `sign_in`, `sign_out` and `account`.
#include "app/dispatch.hpp"
#include "auth/saved_sign_in.hpp"
#include "base/async.hpp"
#include "base/json.hpp"

namespace vellora::auth {

async::Task<json::Value> send_code(app::Request request);
async::Task<json::Value> sign_in(app::Request request, const SignInFile& file);
async::Task<json::Value> sign_out(app::Request request, const SignInFile& file);
async::Task<json::Value> check_account(app::Request request, const SignInFile& file);

}  // namespace vellora::auth
