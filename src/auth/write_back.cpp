/*
 * Stores a sign-in in the file and in memory under one hold of the account lock, and hands out
 * copies of it under the same lock.
 */
#include "auth/write_back.hpp"

#include "app/environment.hpp"
#include "base/error.hpp"

namespace vellora::auth {

async::Task<bool> write_back(app::AppState& state, const SignInFile& file, api::Signed record,
                             std::optional<std::string> expected_token, OnSaveFailure on_failure) {
  auto account = co_await state.account.lock();
  // Being signed out counts as a mismatch; without an expected token the test is skipped.
  if (expected_token && (!*account || (*account)->token != *expected_token))
    co_return false;
  {
    auto side = co_await state.environment.lock();
    try {
      file.save(record, app::api_base(*side));
    } catch (const Error&) {
      // Rethrowing leaves before the assignment below, so memory keeps the old record.
      if (on_failure == OnSaveFailure::fail)
        throw;
    }
  }
  *account = std::move(record);
  co_return true;
}

async::Task<api::Signed> require_signed_in(app::AppState& state) {
  auto account = co_await state.account.lock();
  if (!*account)
    throw Error("You're signed out.");
  co_return **account;
}

}  // namespace vellora::auth
