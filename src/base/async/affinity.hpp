#pragma once
// Debug checks for code that relies on where it runs; release builds (NDEBUG) compile them away.
// A broken rule is a bug in the program, not a condition to handle: the check names it on
// standard error and aborts.
//   ThreadAffinity     an object that belongs to one thread (a display connection, a recogniser)
//   ExecutorAffinity   an object that belongs to one executor (a strand, a single-threaded
//                      runtime), whichever thread happens to run it
//   the UI thread      the window shell's event loop, which only ever tries locks
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "base/async/task.hpp"

namespace vellora::async {

#ifdef NDEBUG
inline constexpr bool kAffinityChecks = false;
#else
inline constexpr bool kAffinityChecks = true;
#endif

namespace detail {
[[noreturn]] void affinity_broken(const char* what, const char* rule);
// The runtime under `executor` (itself or the strand's inner executor); none for other kinds.
std::optional<asio::io_context::executor_type> context_of(const Executor& executor);
// Whether the calling thread runs work of some runtime or pool now.
bool inside_a_runtime();
}  // namespace detail

class ThreadAffinity {
 public:
  // Binds the object to the calling thread on the first call; aborts on a later call from another
  // thread.
  void check([[maybe_unused]] const char* what) const {
    if constexpr (kAffinityChecks) {
      const std::thread::id self = std::this_thread::get_id();
      std::thread::id expected{};
      if (!owner_.compare_exchange_strong(expected, self) && expected != self)
        detail::affinity_broken(what, "used on a thread other than its own");
    }
  }

 private:
  mutable std::atomic<std::thread::id> owner_{};
};

// Bound to the execution context under the executor (a runtime's threads, or the one thread of a
// single-threaded runtime): it keeps no handle that could outlive the runtime.
class ExecutorAffinity {
 public:
  ExecutorAffinity() = default;
  // A copy belongs where the original does.
  ExecutorAffinity(const ExecutorAffinity& other) : owner_(other.owner()) {}
  ExecutorAffinity& operator=(const ExecutorAffinity& other) {
    if (this != &other) {
      auto owner = other.owner();
      std::lock_guard lock(mutex_);
      owner_ = owner;
    }
    return *this;
  }

  // Binds the object to the runtime of `executor` on the first call; aborts on a later call from
  // a task of another runtime.
  void check_task([[maybe_unused]] const Executor& executor, [[maybe_unused]] const char* what) {
    if constexpr (kAffinityChecks) {
      const auto context = detail::context_of(executor);
      if (!context)
        return;
      std::lock_guard lock(mutex_);
      if (!owner_) {
        owner_ = context;
        return;
      }
      if (*owner_ != *context)
        detail::affinity_broken(what, "used from a task of another runtime");
    }
  }
  // For plain calls: aborts when the calling thread runs work of another runtime or pool than
  // the one the object is bound to. A thread outside every runtime passes: the test thread or the
  // UI thread tearing down objects of a runtime that has gone idle cannot be told from a race.
  void check_caller([[maybe_unused]] const char* what) const {
    if constexpr (kAffinityChecks) {
      std::lock_guard lock(mutex_);
      if (owner_ && detail::inside_a_runtime() && !owner_->running_in_this_thread())
        detail::affinity_broken(what, "used from another runtime's thread");
    }
  }

 private:
  std::optional<asio::io_context::executor_type> owner() const {
    std::lock_guard lock(mutex_);
    return owner_;
  }

  mutable std::mutex mutex_;
  std::optional<asio::io_context::executor_type> owner_;
};

// Marks the calling thread as the UI thread while it lives: the window shell holds one while its
// event loop runs.
class UiThreadScope {
 public:
  UiThreadScope();
  ~UiThreadScope();
  UiThreadScope(const UiThreadScope&) = delete;
  UiThreadScope& operator=(const UiThreadScope&) = delete;

 private:
  bool was_;
};
bool on_ui_thread();

// Aborts when called on the UI thread: `what` may wait, and the UI thread never waits for a task.
inline void expect_off_ui_thread([[maybe_unused]] const char* what) {
  if constexpr (kAffinityChecks) {
    if (on_ui_thread())
      detail::affinity_broken(what, "waited for on the UI thread, which only tries locks");
  }
}

}  // namespace vellora::async
