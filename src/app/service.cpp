/*
 * Works out the base address from the side read under the `environment` lock, and delegates both
 * contexts to the api layer, passing api_base in as a function.
 */
#include "app/service.hpp"

#include "api/state_context.hpp"

namespace vellora::app {

async::Task<std::string> current_base(AppState& state) {
  auto side = co_await state.environment.lock();
  co_return api_base(*side);
}

async::Task<api::ApiContext> api_context(App& app) {
  co_return co_await api::api_context(app.state, api_base, app.http);
}

async::Task<api::ApiContext> account_api_context(App& app) {
  co_return co_await api::account_api_context(app.state, api_base, app.http);
}

}  // namespace vellora::app
