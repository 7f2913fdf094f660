/*
 * Attaches the window commands to the dispatcher. `show_panel` and `open_page` are tasks, since
 * they wait for a lock on the state, while `fold_chat` answers directly. Commands that need the
 * windows throw when the application has no shell.
 */
#include "windows/commands.hpp"

#include "app/app.hpp"
#include "app/environment.hpp"
#include "base/async/blocking_pool.hpp"
#include "base/error.hpp"
#include "platform/shell/shell.hpp"
#include "windows/open_page.hpp"
#include "windows/windows.hpp"

namespace vellora::windows {

namespace {

platform::shell::Shell& windows_of(app::App& app) {
  if (app.shell == nullptr)
    throw Error("there are no windows");
  return *app.shell;
}

}  // namespace

void attach_commands(app::Dispatcher& dispatcher, std::string url_handler) {
  dispatcher.attach("show_panel", [](app::Request request) -> async::Task<json::Value> {
    const bool panel = request.args.boolean("panel");
    bool live = false;
    {
      auto held = co_await request.app.state.live.lock();
      // Only the answer leaves this block, so the lock is free again before a window is touched
      // and on_window_event's try_lock doesn't fail because of this command.
      live = held->has_value();
    }
    platform::shell::Shell& shell = windows_of(request.app);
    // Asking for the panel with nothing live brings back the main window instead.
    if (panel && live) {
      open_live_panel(shell);
    } else {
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
  // The task reads `url_handler` from the lambda object even after its first wait, so the
  // dispatcher must keep the lambda until the task has ended.
  dispatcher.attach("open_page", [url_handler](app::Request request) -> async::Task<json::Value> {
    const std::string url = request.args.text("url");
    std::optional<std::string> page;
    {
      auto side = co_await request.app.state.environment.lock();
      (void)*side;  // every side opens pages of the deployed service only
      page = service_page_address(app::production_origin(), url);
    }
    if (!page)
      throw Error("not a Vellora page");
    // The handler is waited for a moment, off the command runtime. (Named: g++ 12 destroys a
    // lambda temporary inside an awaited call twice.)
    auto launch = [url_handler, address = *page] { launch_url_handler(url_handler, address); };
    co_await async::run_blocking(std::move(launch));
    co_return json::Value();
  });
}

}  // namespace vellora::windows
