#pragma once
// Service contexts taken from the application state. `State` has `environment`, a Locked service
// side, and `account`, a Locked optional `Signed`; `base_of(side)` gives the side's base address.
// Each lock is held only while its value is read, and never two at once.
#include <optional>
#include <string>

#include "api/context.hpp"
#include "api/records/account.hpp"
#include "base/async.hpp"

namespace vellora::api {

// A context without token for the current side, with a client of `transport`'s.
template <class State, class BaseOf>
async::Task<ApiContext> api_context(State& state, BaseOf base_of,
                                    platform::http::Transport& transport) {
  auto side = co_await state.environment.lock();
  auto context = make_api_context(transport, base_of(*side));
  side.unlock();
  co_return context;
}

// A context carrying the signed-in token, or none when nobody is signed in. Never fails:
// commands that must refuse a signed-out person check that themselves.
template <class State, class BaseOf>
async::Task<ApiContext> account_api_context(State& state, BaseOf base_of,
                                            platform::http::Transport& transport) {
  std::optional<std::string> token;
  {
    auto account = co_await state.account.lock();
    if (*account)
      token = (*account)->token;
  }
  auto context = co_await api_context(state, base_of, transport);
  context.token = std::move(token);
  co_return context;
}

}  // namespace vellora::api
