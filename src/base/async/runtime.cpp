/*
 * Runs handlers of one io_context on a fixed set of threads and hands out strands on it for tasks.
 * The work guard keeps idle threads inside run(); stop() drops the guard, stops the context and
 * joins the threads. Each thread keeps a thread-local pointer to its runtime, from which stop()
 * and check_can_block() tell whether the caller is one of the runtime's own threads.
 */
#include "base/async/runtime.hpp"

#include "base/async/spawn.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "base/thread_name.hpp"

#include <algorithm>

namespace vellora::async {

namespace {

thread_local const Runtime* current_runtime = nullptr;

std::string thread_name(const std::string& base, std::size_t index, std::size_t count) {
  std::string name = count == 1 ? base : base + "-" + std::to_string(index);
  // Linux keeps 15 bytes and refuses longer names outright; keep the index when cutting.
  if (name.size() > 15) {
    std::string suffix = count == 1 ? "" : "-" + std::to_string(index);
    // A 14-character base with suffix "-10" would make 17, so the base keeps 15 - 3 = 12
    // characters and the name is exactly 15.
    name = base.substr(0, 15 - std::min<std::size_t>(suffix.size(), 15)) + suffix;
    name.resize(std::min<std::size_t>(name.size(), 15));
  }
  return name;
}

void log_escaped(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    log::error(log_targets::kMain, "task failed", {{"error", error_text(e)}});
  } catch (...) {
    log::error(log_targets::kMain, "task failed", {{"error", "unknown exception"}});
  }
}

}  // namespace

std::size_t Runtime::default_threads() {
  // hardware_concurrency() may answer 0 when the count is unknown; that gives 2 as well.
  return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}

Runtime::Runtime(std::size_t threads, std::string name)
    : context_(static_cast<int>(std::max<std::size_t>(threads, 1))),
      work_(context_.get_executor()),
      name_(std::move(name)),
      count_(std::max<std::size_t>(threads, 1)) {
  threads_.reserve(count_);
  for (std::size_t i = 0; i < count_; ++i) {
    // threads_ is the last member declared, so what run_thread() reads is initialised before the
    // first thread starts.
    threads_.emplace_back([this, i] { run_thread(i); });
  }
}

Runtime::~Runtime() {
  stop();
}

void Runtime::run_thread(std::size_t index) {
  const std::string name = thread_name(name_, index, count_);
  name_this_thread(name);
  current_runtime = this;
  for (;;) {
    try {
      // Asio allows run() to be entered again after a handler's exception without a restart; a
      // normal return means the context was stopped or ran out of work.
      context_.run();
      break;
    } catch (const std::exception& e) {
      // A handler that throws must not take the thread, and with it the runtime, down.
      log::error(log_targets::kMain, "runtime handler failed", {{"error", error_text(e)}});
    } catch (...) {
      log::error(log_targets::kMain, "runtime handler failed", {{"error", "unknown exception"}});
    }
  }
  current_runtime = nullptr;
}

Executor Runtime::executor() noexcept {
  return context_.get_executor();
}

Executor Runtime::strand() {
  return asio::make_strand(context_);
}

void Runtime::spawn(Task<void> task) {
  async::spawn(strand(), std::move(task), [](std::exception_ptr error) {
    if (error)
      log_escaped(error);
  });
}

void Runtime::stop() {
  {
    std::lock_guard lock(stop_mutex_);
    stopped_ = true;
    work_.reset();
  }
  context_.stop();
  // A thread cannot join itself, so the joining is left to a later call from outside.
  if (running_in_this_thread())
    return;
  // Joined under a lock of its own: a runtime thread that calls stop() meanwhile must not wait
  // for the thread that is joining it.
  std::lock_guard lock(join_mutex_);
  for (auto& thread : threads_) {
    // False once joined, which makes a repeated stop() harmless.
    if (thread.joinable())
      thread.join();
  }
}

bool Runtime::running_in_this_thread() const noexcept {
  return current_runtime == this;
}

void Runtime::check_can_block() const {
  if (running_in_this_thread()) {
    throw Error("block_on was called on a thread of the same runtime");
  }
  std::lock_guard lock(stop_mutex_);
  if (stopped_)
    throw Error("the runtime has stopped");
}

}  // namespace vellora::async
