#pragma once
// The service context of a command, taken from the application state.
#include "api/context.hpp"
#include "app/app.hpp"
#include "base/async.hpp"

namespace vellora::app {

// A context for the current side, without token. Holds `environment` only while computing the
// base address.
async::Task<api::ApiContext> api_context(App& app);

// The same carrying the signed-in token, or no token when nobody is signed in. Takes `account`
// first and releases it before taking `environment`.
async::Task<api::ApiContext> account_api_context(App& app);

// The base address of the current side.
async::Task<std::string> current_base(AppState& state);

}  // namespace vellora::app
