/*
 * Answers which service base the commands talk to and builds API contexts for it, taking the
 * environment lock anew on each call.
 */
#include "main/service.hpp"

namespace vellora::app {

async::Task<std::string> current_base(AppState& state) {
  auto side = co_await state.environment.lock();
  co_return api_base(*side);
}

async::Task<api::ApiContext> api_context(AppState& state) {
  auto side = co_await state.environment.lock();
  co_return api::make_api_context(api_base(*side));
}

// Copies the token and releases `account` before locking `environment`, so the two are not held
// together. Without an account the token stays empty.
async::Task<api::ApiContext> account_api_context(AppState& state) {
  std::optional<std::string> token;
  {
    auto account = co_await state.account.lock();
    if (*account)
      token = (*account)->token;
  }
  auto side = co_await state.environment.lock();
  co_return api::make_account_api_context(api_base(*side), std::move(token));
}

}  // namespace vellora::app
