/*
 * Answers `environment` from the side held in the application state, read under its lock, while
 * `set_environment` fails with an error text whenever can_switch_target() is false.
 */
#include "app/environment_commands.hpp"

#include "app/app.hpp"
#include "base/error.hpp"

namespace vellora::app {

void attach_environment_commands(Dispatcher& dispatcher) {
  dispatcher.attach("environment", [](Request request) -> async::Task<json::Value> {
    auto side = co_await request.app.state.environment.lock();
    co_return environment_info(*side);
  });
  dispatcher.attach("set_environment", [](Request) -> async::Task<json::Value> {
    if (!can_switch_target())
      throw Error("This build always talks to the deployed web side.");
    co_return json::Value();
  });
}

}  // namespace vellora::app
