#pragma once
// A value with a version counter that wakes its watchers when it changes, and only then: a write
// that leaves the value equal to what it was wakes nobody. The write lock is a short std::mutex
// that is never held across a wait or while a watcher runs.
#include "base/async/task.hpp"
#include "base/async/wait_queue.hpp"

#include <boost/asio/async_result.hpp>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace vellora::async {

template <class T>
struct Versioned {
  T value;
  std::uint64_t version;
};

template <class T>
class Watched {
  using Payload = std::optional<Versioned<T>>;
  using Node = typename detail::WaitQueue<Payload>::Node;

 public:
  Watched() = default;
  explicit Watched(T value) : value_(std::move(value)) {}
  Watched(const Watched&) = delete;
  Watched& operator=(const Watched&) = delete;

  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  std::uint64_t version() const {
    std::lock_guard lock(mutex_);
    return version_;
  }
  Versioned<T> snapshot() const {
    std::lock_guard lock(mutex_);
    return {value_, version_};
  }

  // Stores `value` in every case; when it differs from the stored one the version advances and
  // every watcher wakes. Returns whether it changed.
  bool set(T value) {
    return modify([&value](T& current) { current = std::move(value); });
  }

  // Applies `fn(T&)` under the write lock; changed means the result differs from the value
  // before. `fn` must not wait or touch this value.
  template <class Fn>
  bool modify(Fn&& fn) {
    std::vector<Node*> woken;
    Payload now;
    {
      std::lock_guard lock(mutex_);
      T before = value_;
      std::forward<Fn>(fn)(value_);
      if (value_ == before)
        return false;
      ++version_;
      woken = watchers_.take_all();
      if (woken.empty())
        return true;
      now = Versioned<T>{value_, version_};
    }
    for (Node* node : woken)
      node->finish({}, now);
    return true;
  }

  // Waits until the version is past `seen` and answers the value with its version; answers at
  // once when it already is. `co_await w.changed(w.version())` waits for the next change.
  Task<Versioned<T>> changed(std::uint64_t seen) {
    auto result = co_await async_changed(seen, asio::use_awaitable);
    co_return std::move(*result);
  }

  // How many tasks wait for a change (diagnostics and tests).
  std::size_t watchers() const {
    std::lock_guard lock(mutex_);
    return watchers_.size();
  }

  // The operation behind changed(), for any completion token; completes with
  // (error_code, optional<Versioned<T>>), empty only on error.
  template <class Token>
  auto async_changed(std::uint64_t seen, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code, Payload)>(
        [this, seen](auto handler) {
          std::unique_lock lock(mutex_);
          if (version_ > seen) {
            Payload now = Versioned<T>{value_, version_};
            lock.unlock();
            detail::finish_now<Payload>(std::move(handler), {}, std::move(now));
            return;
          }
          watchers_.push(std::move(handler));
        },
        token);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
  std::uint64_t version_ = 0;
  detail::WaitQueue<Payload> watchers_{mutex_};
};

}  // namespace vellora::async
