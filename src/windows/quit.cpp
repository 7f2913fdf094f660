/*
 * Ends the live session when the main window is closed or its stream is over. Both paths take the
 * session out of the state under its lock and stop it afterwards, so whichever comes second finds
 * nothing to stop. The event listener and the stream's clean-up don't wait themselves: they hand
 * the waiting to tasks on the runtime.
 */
#include "windows/quit.hpp"

#include <chrono>
#include <exception>
#include <optional>
#include <utility>

#include "app/environment.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "base/window_labels.hpp"
#include "overlay/pointer_sheets.hpp"
#include "windows/windows.hpp"

namespace vellora::windows {

namespace {

constexpr auto kQuitLimit = std::chrono::seconds(3);

void exit_process(app::App& app) {
  if (app.shell != nullptr)
    app.shell->exit(0);
}

}  // namespace

void on_window_event(app::App& app, const SessionEnd& end, platform::shell::Window& window,
                     platform::shell::WindowEvent& event) {
  const std::string& label = window.label();
  if (event.kind() == platform::shell::WindowEventKind::close_requested) {
    if (label == window_labels::kChat) {
      event.refuse_close();
    } else if (label == window_labels::kMain) {
      {
        // The UI thread must not wait here. If the lock is held elsewhere the close is refused as
        // if live, and the task waits for the lock; finding no session then, it still exits.
        auto live = app.state.live.try_lock();
        if (live && !(*live)->has_value())
          return;
      }
      // Letting the window close now would destroy it, and its destruction exits the process
      // before the session is stopped.
      event.refuse_close();
      app.runtime.spawn(quit_while_live(app, end));
    }
  } else if (event.kind() == platform::shell::WindowEventKind::destroyed &&
             label == window_labels::kMain) {
    exit_process(app);
  } else if (event.kind() == platform::shell::WindowEventKind::minimized &&
             label == window_labels::kMain) {
    // While live the panel holds the stream's controls: a main window minimised without it
    // would leave none on the screen. A held lock means a go-live or stop is under way, which
    // places the windows itself.
    bool live = false;
    {
      auto held = app.state.live.try_lock();
      live = held && (*held)->has_value();
    }
    if (live && app.shell != nullptr) {
      try {
        open_live_panel(*app.shell);
      } catch (const std::exception& e) {
        log::warn(log_targets::kMain, "couldn't open the live panel", {{"error", error_text(e)}});
      }
    }
  }
}

// `end` is taken by value because the task runs on after the listener has returned; `app` is a
// reference and must outlive the task.
async::Task<void> quit_while_live(app::App& app, SessionEnd end) {
  std::string base;
  {
    auto side = co_await app.state.environment.lock();
    base = api_base(*side);
  }
  std::optional<app::LiveSession> session;
  {
    auto live = co_await app.state.live.lock();
    // The exchange leaves the state empty. A plain move would leave an optional that still has a
    // value, so the state would go on reading as live.
    session = std::exchange(*live, std::nullopt);
  }
  if (session && end.stop) {
    // The limit covers the stop step only, not the waits for the two locks above. The exit follows
    // whether or not the stop finished in time.
    const bool stopped =
        co_await async::with_timeout(kQuitLimit, end.stop(std::move(*session), base), *end.clock);
    if (!stopped)
      log::warn(log_targets::kMain,
                "quit before the session could be stopped; its room will end it");
  }
  exit_process(app);
}

void close_pointer_sheets(platform::shell::Shell& shell) {
  overlay::close_pointer_sheets(shell);
}

void after_stream_end(EndedStream ended) {
  app::App& app = *ended.app;
  if (app.shell != nullptr) {
    platform::shell::Shell& shell = *app.shell;
    close_pointer_sheets(shell);
    // Each window step has its own try block, so a failure in one keeps neither the next nor the
    // session's clean-up from running.
    try {
      restore_main_window(shell);
    } catch (const std::exception& e) {
      log::warn(log_targets::kMain, "couldn't close the live panel", {{"error", error_text(e)}});
    }
    try {
      if (auto chat = shell.window(window_labels::kChat))
        chat->hide();
    } catch (const std::exception& e) {
      log::warn(log_targets::kMain, "couldn't put the chat away", {{"error", error_text(e)}});
    }
  }
  // Copied for the task. With a null `end` the stop step is empty: the session is still taken out
  // of the state, but nothing is called to stop it.
  SessionEnd end = ended.end != nullptr ? *ended.end : SessionEnd{};
  app.runtime.spawn(finish_ended_session(app, std::move(end), std::move(ended.id), ended.generation,
                                         std::move(ended.base)));
}

async::Task<void> finish_ended_session(app::App& app, SessionEnd end, std::string id,
                                       std::uint64_t generation, std::string base) {
  // If the stream of generation 4 ends after the same id has gone live again as generation 5, this
  // stays empty and the newer session is left alone.
  std::optional<app::LiveSession> session;
  {
    auto live = co_await app.state.live.lock();
    // Another id, or the same session gone live again since, is not this stream's to end.
    if (*live && (*live)->id == id && (*live)->generation == generation)
      session = std::exchange(*live, std::nullopt);
  }
  // The lock is already free, so a slow stop doesn't hold up others who need the live state; they
  // see that nothing is live.
  if (session && end.stop)
    co_await end.stop(std::move(*session), std::move(base));
}

}  // namespace vellora::windows
