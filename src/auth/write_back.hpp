#pragma once
// Writing the signed-in account back after a service call: the file first, then memory.
//
// Signing out wins: a write-back made for one sign-in lands only while `AppState.account` still
// holds that sign-in's token, so a sign-out (or a new sign-in) that completed while the request
// was in flight is never undone. To make the test and the two writes one step, `account` is held
// across them and `environment` is taken inside it for the file (the state's nesting order).
#include <optional>
#include <string>

#include "api/records/account.hpp"
#include "app/app_state.hpp"
#include "auth/saved_sign_in.hpp"
#include "base/async.hpp"

namespace vellora::auth {

enum class OnSaveFailure {
  fail,  // the error is thrown and memory keeps what it held
  keep,  // the failure is dropped and memory is replaced all the same
};

// Writes `record` to the file and puts it in `AppState.account`. With `expected_token`, only
// while the account holds that token; answers false when it no longer does (nothing written).
async::Task<bool> write_back(app::AppState& state, const SignInFile& file, api::Signed record,
                             std::optional<std::string> expected_token,
                             OnSaveFailure on_failure = OnSaveFailure::fail);

// A copy of the saved sign-in, or vellora::Error "You're signed out.".
async::Task<api::Signed> require_signed_in(app::AppState& state);

}  // namespace vellora::auth
