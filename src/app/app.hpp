#pragma once
// What a command handler can reach: the shared state, the runtime and the way out to the
// windows.
#include <functional>
#include <optional>
#include <string_view>

#include "app/app_state.hpp"
#include "base/async.hpp"
#include "base/json.hpp"
#include "platform/http/transport.hpp"

namespace vellora::platform::shell {
class Shell;
}

namespace vellora::app {

// Events go to every window; callable from any thread.
class Events {
 public:
  virtual ~Events() = default;
  virtual void emit(std::string_view event, const json::Value& payload) = 0;
};

struct App {
  AppState& state;
  async::Runtime& runtime;
  Events& events;
  // Where every request to the service and the update feed goes out.
  platform::http::Transport& http;
  // The window shell; none where a command runs without windows.
  platform::shell::Shell* shell = nullptr;
};

// What start-up asks of the modules that own the saved sign-in and the crash-recovery note.
struct StartUp {
  // The saved sign-in, or none when there is no readable one.
  std::function<std::optional<api::Signed>()> load_sign_in;
  // Ends a session that the previous run left live; runs as a task, reports in the log.
  std::function<async::Task<void>(App&)> end_unfinished_session;
};

// The start-up hook: fixes the side to production, loads the saved sign-in and starts the task
// that ends a session the previous run left live. Only tries locks; never fails.
void setup(App& app, const StartUp& start_up);

}  // namespace vellora::app
