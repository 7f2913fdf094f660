#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "base/log.hpp"
#include "config/context.hpp"
#include "config/embedded.hpp"
#include "platform/shell/gtk_shell.hpp"

namespace {

[[noreturn]] void stop(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stdout);
  std::_Exit(1);
}

// Builds the application context on a short-lived thread with an 8 MiB stack and waits for it.
std::unique_ptr<vellora::config::GeneratedContext> build_context() {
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
  if (rc != 0)
    stop("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (!job.context)
    stop("the generated context failed during its creation: " + job.error);
  return std::move(job.context);
}

bool started_for_automation(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0)
      return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    vellora::log::install();
  } catch (const std::exception&) {
    stop("Unable to install global subscriber");
  }
  vellora::log::info("tessivar", "starting");

  auto shell = vellora::shell::make_gtk_shell({.automation = started_for_automation(argc, argv)});
  shell->on_window_event([&shell](vellora::shell::Window& window,
                                  vellora::shell::WindowEvent& event) {
    if (window.label() == "main" && event.kind() == vellora::shell::WindowEventKind::destroyed) {
      shell->exit(0);
    }
  });

  const auto context = build_context();
  int code = 0;
  try {
    code = shell->run(*context, {});
  } catch (const std::exception& e) {
    stop("error while running Vellora: " + vellora::error_text(e));
  }
  // Worker threads may still be answering calls: end without running static destructors.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}
