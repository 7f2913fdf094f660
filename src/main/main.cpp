/*
 * Starts the program in a fixed order: memory settings and logging, then the shell, the shared
 * state and the command dispatcher, and last the context that the shell runs with. Window events
 * and invoked commands come back through the lambdas set on the shell. Those lambdas hold
 * references to locals of `main`, so the locals have to exist for as long as the shell runs. Fatal
 * start-up failures go through `stop`.
 */
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/app.hpp"
#include "app/dispatch.hpp"
#include "app/environment.hpp"
#include "base/async.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "base/window_labels.hpp"
#include "config/context.hpp"
#include "config/embedded.hpp"
#include "files/picked.hpp"
#include "main/linux_platform.hpp"
#include "main/own_windows.hpp"
#include "main/register.hpp"
#include "platform/memory/memory.hpp"
#include "platform/shell/gtk_shell.hpp"
#include "platform/shell/render_node.hpp"
#include "windows/quit.hpp"
#include "windows/web_views.hpp"

namespace {

// Ends the process with status 1 without static destructors or exit handlers. `_Exit` need not
// write out buffered output, so stdout is flushed by hand; stderr is unbuffered by default.
[[noreturn]] void stop(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stdout);
  std::_Exit(1);
}

// Builds the application context on a short-lived thread with an 8 MiB stack and waits for it.
std::unique_ptr<vellora::config::GeneratedContext> build_context() {
  // Sits on this function's stack while the new thread writes to it. No lock is needed, because
  // the join comes before the first read and before the return.
  struct Job {
    std::unique_ptr<vellora::config::GeneratedContext> context;
    std::string error;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        auto* work = static_cast<Job*>(arg);
        // An exception that left a thread's start function would terminate the process, so its
        // text is carried back in the job instead.
        try {
          work->context = std::make_unique<vellora::config::GeneratedContext>(
              vellora::config::generated_context(vellora::config::embedded_assets()));
        } catch (const std::exception& e) {
          work->error = vellora::error_text(e);
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  // `pthread_create` returns its error. After a failure `thread` holds no thread to join, so this
  // check has to come before the join.
  if (rc != 0)
    stop("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (!job.context)
    stop("the generated context failed during its creation: " + job.error);
  // The move is spelled out because a member of a local is not moved implicitly on return, and a
  // `unique_ptr` cannot be copied.
  return std::move(job.context);
}

// The back end's events go to every window through the shell.
class ShellEvents final : public vellora::app::Events {
 public:
  explicit ShellEvents(vellora::platform::shell::Shell& shell) : shell_(shell) {}
  void emit(std::string_view event, const vellora::json::Value& payload) override {
    shell_.emit(event, vellora::json::write(payload));
  }

 private:
  vellora::platform::shell::Shell& shell_;
};

// Begins at 1 because `argv[0]` is the program's name. The whole argument has to match:
// `--automation=1` does not count.
bool started_for_automation(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0)
      return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  vellora::platform::memory::keep_little_free_memory();
  vellora::platform::memory::keep_pages_small();
  try {
    vellora::log::install();
  } catch (const std::exception&) {
    stop("Unable to install global subscriber");
  }
  vellora::log::info(vellora::log_targets::kMain, "starting");
  // Said whatever the log level: whoever set the override has to learn it was not taken.
  if (const auto note = vellora::app::api_override_note(std::getenv("VELLORA_API_URL")))
    std::fprintf(stderr, "%s\n", note->c_str());

  using namespace vellora;
  const bool gpu = platform::shell::has_render_node();
  const auto acceleration = windows::web_view_acceleration(gpu);
  vellora::log::info(vellora::log_targets::kMain,
                     gpu ? "web views: accelerated compositing on demand (GPU render node found)"
                         : "web views: accelerated compositing off (no GPU render node)");
  auto shell =
      platform::shell::make_gtk_shell({.automation = started_for_automation(argc, argv),
                                       .own_windows = program::own_windows_left_out_of_capture(),
                                       .acceleration = acceleration});

  // Shared state, the runtime that runs commands, and the way out to the windows.
  async::Runtime runtime;
  app::AppState state;
  ShellEvents events(*shell);
  const program::Platform chosen = program::linux_platform();
  // The transport goes in by reference here and as a shared pointer elsewhere; `chosen` keeps its
  // own share until the process ends.
  app::App application{state, runtime, events, *chosen.http, shell.get()};

  const program::UserFiles user_files = program::user_files(chosen);

  // Uses the same live note as the command handlers below, so ending a session by quitting and
  // ending it by command act on one note.
  const windows::SessionEnd session_end =
      program::session_end_hooks(chosen.http, user_files.live_note);
  shell->on_window_event([&](platform::shell::Window& window, platform::shell::WindowEvent& event) {
    windows::on_window_event(application, session_end, window, event);
    // Files dropped on the chat window may be shared with the audience.
    if (window.label() == vellora::window_labels::kChat &&
        event.kind() == platform::shell::WindowEventKind::files_dropped)
      files::picked_paths().add(event.paths());
  });

  app::Dispatcher dispatcher(application);
  program::attach_all_commands(dispatcher, chosen, user_files);
  // The call arrives by value, so its name, payload, window and reply can be moved on instead of
  // copied.
  shell->set_invoke_handler([&dispatcher](platform::shell::Invocation call) {
    return dispatcher.invoke(app::Call{std::move(call.name), std::move(call.payload),
                                       std::move(call.window), std::move(call.reply)});
  });

  const auto context = build_context();
  int code = 0;
  try {
    // `run` takes the context by reference and set-up happens inside its callback, so an exception
    // passed on from either reaches the handler below.
    code = shell->run(*context, [&](platform::shell::Shell&) {
      app::setup(application, program::start_up_hooks(user_files));
    });
  } catch (const std::exception& e) {
    stop("error while running Vellora: " + vellora::error_text(e));
  }
  // Worker threads may still be answering calls: end without running static destructors.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}
