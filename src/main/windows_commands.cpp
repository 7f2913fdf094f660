/*
 * Handles the commands that move the live windows, reaching them through the application's shell
 * pointer. A missing shell becomes an error in `windows_of`, so the handlers need no check of
 * their own.
 */
#include "main/windows_commands.hpp"

#include "base/error.hpp"
#include "main/app.hpp"
#include "main/windows.hpp"
#include "platform/shell/shell.hpp"

namespace vellora::app {

namespace {

shell::Shell& windows_of(App& app) {
  if (app.shell == nullptr)
    throw Error("there are no windows");
  return *app.shell;
}

}  // namespace

void attach_window_commands(Dispatcher& dispatcher) {
  dispatcher.attach("show_panel", [](Request request) -> async::Task<json::Value> {
    const bool panel = request.args.boolean("panel");
    bool live = false;
    {
      // Only the answer is kept: the lock is released at the end of this block, before any window
      // is touched.
      auto held = co_await request.app.state.live.lock();
      live = held->has_value();
    }
    shell::Shell& shell = windows_of(request.app);
    if (panel && live) {
      open_live_panel(shell);
    } else {
      // Asking for the panel without a live session also lands here and restores the main window,
      // unfitted.
      restore_main_window(shell);
      if (live)
        fit_main_window(shell);
    }
    co_return json::Value();
  });
  dispatcher.attach_ui("fold_chat", [](Request request) {
    place_chat_window(windows_of(request.app), request.args.boolean("open"));
    return json::Value();
  });
}

}  // namespace vellora::app
