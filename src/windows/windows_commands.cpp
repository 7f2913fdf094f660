/*
 * Turns two dispatcher commands into window operations. `show_panel` runs as a task because it has
 * to wait for the live-state lock, while `fold_chat` is a plain handler. Both go through a lookup
 * that throws when the app has no shell.
 */
#include "windows/windows_commands.hpp"

#include "app/app.hpp"
#include "base/error.hpp"
#include "platform/shell/shell.hpp"
#include "windows/windows.hpp"

namespace vellora::windows {

namespace {

platform::shell::Shell& windows_of(app::App& app) {
  if (app.shell == nullptr)
    throw Error("there are no windows");
  return *app.shell;
}

}  // namespace

void attach_window_commands(app::Dispatcher& dispatcher) {
  dispatcher.attach("show_panel", [](app::Request request) -> async::Task<json::Value> {
    const bool panel = request.args.boolean("panel");
    bool live = false;
    {
      // The lock guards one read and is released before the window calls below.
      auto held = co_await request.app.state.live.lock();
      live = held->has_value();
    }
    platform::shell::Shell& shell = windows_of(request.app);
    if (panel && live) {
      open_live_panel(shell);
    } else {
      // Asking for the panel while nothing is live lands here too: the main window comes back,
      // unfitted.
      restore_main_window(shell);
      if (live)
        fit_main_window(shell);
    }
    co_return json::Value();
  });
  dispatcher.attach_ui("fold_chat", [](app::Request request) {
    place_chat_window(windows_of(request.app), request.args.boolean("open"));
    return json::Value();
  });
}

}  // namespace vellora::windows
