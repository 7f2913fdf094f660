#pragma once
// A mutex for tasks: waiting for it suspends the task, not the thread; it is granted to one holder
// at a time in the order of asking and may be held across waits. Releasing hands it straight to
// the oldest waiter, so a late try_lock() cannot overtake the queue.
#include "base/async/task.hpp"
#include "base/async/wait_queue.hpp"

#include <boost/asio/async_result.hpp>

#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>

namespace vellora::async {

class AsyncMutex {
 public:
  // Proof of holding the lock; releases it when destroyed. Move-only. An empty guard (moved
  // from, or released) holds nothing.
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        unlock();
        mutex_ = std::exchange(other.mutex_, nullptr);
      }
      return *this;
    }
    ~Guard() { unlock(); }

    // Releases early; nothing happens on an empty guard.
    void unlock() {
      if (auto* mutex = std::exchange(mutex_, nullptr))
        mutex->release();
    }
    bool owns_lock() const noexcept { return mutex_ != nullptr; }
    explicit operator bool() const noexcept { return owns_lock(); }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
    AsyncMutex* mutex_ = nullptr;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Waits for the lock: `auto guard = co_await mutex.lock();`. Cancelling the wait (a time-out)
  // leaves the queue without taking the lock.
  Task<Guard> lock();
  // The lock if it is free now; never waits.
  std::optional<Guard> try_lock();

  // The operation behind lock(), for any completion token; completes with (error_code, Guard).
  template <class Token>
  auto async_lock(Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code, Guard)>(
        [this](auto handler) {
          std::unique_lock lock(state_);
          if (!locked_) {
            locked_ = true;
            lock.unlock();
            detail::finish_now<Guard>(std::move(handler), {}, Guard(this));
            return;
          }
          waiters_.push(std::move(handler));
        },
        token);
  }

  // How many tasks wait for the lock (diagnostics and tests).
  std::size_t waiting() const;

 private:
  void release();

  mutable std::mutex state_;
  bool locked_ = false;
  detail::WaitQueue<Guard> waiters_{state_};
};

// A value that only the holder of its lock may touch: the shape of every shared field.
template <class T>
class Locked {
 public:
  class Guard {
   public:
    T& operator*() const noexcept { return *value_; }
    T* operator->() const noexcept { return value_; }
    // Releases early; the guard must not be used to reach the value afterwards.
    void unlock() { lock_.unlock(); }

   private:
    friend class Locked;
    Guard(AsyncMutex::Guard lock, T* value) : lock_(std::move(lock)), value_(value) {}
    AsyncMutex::Guard lock_;
    T* value_;
  };

  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}

  Task<Guard> lock() {
    auto lock = co_await mutex_.lock();
    co_return Guard(std::move(lock), &value_);
  }
  std::optional<Guard> try_lock() {
    auto lock = mutex_.try_lock();
    if (!lock)
      return std::nullopt;
    return Guard(std::move(*lock), &value_);
  }

 private:
  AsyncMutex mutex_;
  T value_{};
};

}  // namespace vellora::async
