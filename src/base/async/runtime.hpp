#pragma once
// Runtimes that run tasks (Asio awaitables) on a fixed set of named threads: one multi-threaded
// runtime for commands, single-threaded ones for the stream and capture threads.
#include "base/async/spawn.hpp"
#include "base/async/task.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <cstddef>
#include <exception>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vellora::async {

class Runtime {
 public:
  // At least 2 threads, one per processor where there are more.
  static std::size_t default_threads();

  // Starts `threads` threads (at least 1) named after `name`: the name itself for one thread,
  // "name-i" for several, cut to the 15 bytes that Linux keeps.
  explicit Runtime(std::size_t threads = default_threads(), std::string name = "vellora-rt");
  // Stops and joins. Tasks still suspended are destroyed without resuming; a task that waits in a
  // primitive outliving the runtime is passed over by it from then on. Must not run on one of the
  // runtime's own threads.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The runtime's own executor. Handlers on it may run in parallel on several threads; a task
  // started with co_spawn directly should get its own strand().
  Executor executor() noexcept;
  // A new strand on the runtime: work on it runs one piece at a time.
  Executor strand();

  // Starts `task` on its own strand and does not wait for it. An exception that escapes the task
  // is logged at ERROR (target "tessivar") and ends only that task.
  void spawn(Task<void> task);

  // Runs `task` on its own strand and waits for it on the calling thread (tests, the harness and
  // the few places outside the runtime that must wait). Rethrows what the task threw. Refused on
  // a thread of this runtime, where it could wait for itself.
  template <class T>
  T block_on(Task<T> task);

  // Stops running handlers and joins the threads; idempotent. Called from one of the runtime's
  // own threads, it only asks the threads to stop; the destructor joins them.
  void stop();

  // Whether the calling thread is one of this runtime's threads.
  bool running_in_this_thread() const noexcept;
  std::size_t threads() const noexcept { return count_; }

 private:
  void check_can_block() const;
  void run_thread(std::size_t index);

  boost::asio::io_context context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::string name_;
  std::size_t count_;
  mutable std::mutex stop_mutex_;
  std::mutex join_mutex_;
  bool stopped_ = false;
  std::vector<std::thread> threads_;
};

namespace detail {

template <class T>
Task<void> fulfil(Task<T> task, std::promise<T> promise) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      promise.set_value();
    } else {
      promise.set_value(co_await std::move(task));
    }
  } catch (...) {
    promise.set_exception(std::current_exception());
  }
}

}  // namespace detail

template <class T>
T Runtime::block_on(Task<T> task) {
  check_can_block();
  std::promise<T> promise;
  auto result = promise.get_future();
  async::spawn(strand(), detail::fulfil(std::move(task), std::move(promise)));
  // A task destroyed unfinished (the runtime stopped) breaks the promise, so this cannot hang on
  // a dead runtime once it is destroyed.
  return result.get();
}

}  // namespace vellora::async
