#pragma once
// A Locked value with a place in a lock order. A task may wait for such a lock only while every
// ordered lock it holds sits strictly earlier in the order, so two tasks can never wait for each
// other's locks. Debug builds check the rule at every wait and abort, naming both locks, when a
// task breaks it; they also abort when a wait is asked for on the UI thread, which only ever
// tries locks. Release builds check nothing.
//
// A tried lock never waits, so trying one never breaks the order; a task's tried lock still
// counts among the locks it holds, so that a later wait against the order is caught. Code
// outside tasks (the UI thread, start-up) tries locks without naming a task: it never waits,
// so what it holds is never checked.
//
// A task is told apart by its executor: every task the runtime starts has a strand of its own,
// and tasks that share one (children started on their parent's strand) count as one.
#include <cstdint>
#include <optional>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "base/async/affinity.hpp"
#include "base/async/mutex.hpp"
#include "base/async/task.hpp"

namespace vellora::async {

// Locks are taken in increasing `level`; locks of the same level are never held together.
struct LockRank {
  int level = 0;
  const char* name = "";
};

namespace detail {

// The ordered locks that tasks hold, for the debug check.
class LockOrder {
 public:
  // Aborts when the task on `executor` holds a lock that `rank` may not be taken under.
  static void check(const Executor& executor, LockRank rank);
  // Notes that the task on `executor` holds `rank`; the ticket forgets it again.
  static std::uint64_t hold(const Executor& executor, LockRank rank);
  static void release(std::uint64_t ticket);
};

// Forgets its ticket when destroyed or released. Move-only.
class HeldRank {
 public:
  HeldRank() = default;
  explicit HeldRank(std::uint64_t ticket) : ticket_(ticket) {}
  HeldRank(HeldRank&& other) noexcept : ticket_(std::exchange(other.ticket_, 0)) {}
  HeldRank& operator=(HeldRank&& other) noexcept {
    if (this != &other) {
      release();
      ticket_ = std::exchange(other.ticket_, 0);
    }
    return *this;
  }
  ~HeldRank() { release(); }
  void release() {
    if (const std::uint64_t ticket = std::exchange(ticket_, 0))
      LockOrder::release(ticket);
  }

 private:
  std::uint64_t ticket_ = 0;
};

}  // namespace detail

template <class T>
class OrderedLocked {
 public:
  class Guard {
   public:
    T& operator*() const noexcept { return *value_; }
    T* operator->() const noexcept { return value_; }
    // Releases early; the guard must not be used to reach the value afterwards.
    void unlock() {
      lock_.unlock();
      held_.release();
    }

   private:
    friend class OrderedLocked;
    Guard(AsyncMutex::Guard lock, T* value, detail::HeldRank held)
        : lock_(std::move(lock)), value_(value), held_(std::move(held)) {}
    AsyncMutex::Guard lock_;
    T* value_;
    detail::HeldRank held_;
  };

  explicit OrderedLocked(LockRank rank) : rank_(rank) {}
  OrderedLocked(LockRank rank, T value) : rank_(rank), value_(std::move(value)) {}
  OrderedLocked(const OrderedLocked&) = delete;
  OrderedLocked& operator=(const OrderedLocked&) = delete;

  // Waits for the lock: `auto guard = co_await field.lock();`.
  Task<Guard> lock() {
    expect_off_ui_thread(rank_.name);
    return acquire();
  }
  // The lock if it is free now; never waits. Outside tasks.
  std::optional<Guard> try_lock() {
    auto lock = mutex_.try_lock();
    if (!lock)
      return std::nullopt;
    return Guard(std::move(*lock), &value_, detail::HeldRank());
  }
  // The same for the task on `task` (`co_await asio::this_coro::executor`), which then holds it
  // like a lock it waited for.
  std::optional<Guard> try_lock(const Executor& task) {
    auto lock = mutex_.try_lock();
    if (!lock)
      return std::nullopt;
    detail::HeldRank held;
    if constexpr (kAffinityChecks)
      held = detail::HeldRank(detail::LockOrder::hold(task, rank_));
    return Guard(std::move(*lock), &value_, std::move(held));
  }

  const LockRank& rank() const noexcept { return rank_; }
  // How many tasks wait for the lock (diagnostics and tests).
  std::size_t waiting() const { return mutex_.waiting(); }

 private:
  Task<Guard> acquire() {
    detail::HeldRank held;
    if constexpr (kAffinityChecks) {
      auto executor = co_await asio::this_coro::executor;
      detail::LockOrder::check(executor, rank_);
      auto lock = co_await mutex_.lock();
      held = detail::HeldRank(detail::LockOrder::hold(executor, rank_));
      co_return Guard(std::move(lock), &value_, std::move(held));
    } else {
      auto lock = co_await mutex_.lock();
      co_return Guard(std::move(lock), &value_, std::move(held));
    }
  }

  LockRank rank_;
  AsyncMutex mutex_;
  T value_{};
};

}  // namespace vellora::async
