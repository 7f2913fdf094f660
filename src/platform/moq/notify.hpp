#pragma once
// A wake-up point for coroutines on one executor: wait() suspends until the next notify().
// Everything in this layer runs on a single executor, so no locking is needed.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <initializer_list>
#include <memory>
#include <vector>

namespace vellora::moq {

namespace asio = boost::asio;
template <typename T>
using awaitable = asio::awaitable<T>;

// Starts `task` on `executor` from a fresh handler. Starting a coroutine straight from inside
// another one on the same thread runs it inline on the caller's stack, which this version of
// Asio does not survive when the new coroutine suspends and is resumed by a nested dispatch.
inline void spawn_detached(const asio::any_io_executor& executor, awaitable<void> task) {
  auto holder = std::make_shared<awaitable<void>>(std::move(task));
  asio::post(executor,
             [executor, holder] { asio::co_spawn(executor, std::move(*holder), asio::detached); });
}

class Notify {
 public:
  awaitable<void> wait() {
    auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                      asio::steady_timer::time_point::max());
    prune();
    waiters_.push_back(timer);
    boost::system::error_code ec;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }

  // Waits until any of `points` is notified.
  static awaitable<void> wait_any(std::vector<Notify*> points) {
    auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                      asio::steady_timer::time_point::max());
    for (Notify* n : points) {
      if (!n)
        continue;
      n->prune();
      n->waiters_.push_back(timer);
    }
    boost::system::error_code ec;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }

  void notify() {
    auto waiters = std::move(waiters_);
    waiters_.clear();
    for (auto& weak : waiters) {
      if (auto timer = weak.lock())
        timer->cancel();
    }
  }

 private:
  // Waiters whose coroutine went away leave an expired entry; drop them now and then so a
  // long-lived value that is rarely notified does not grow.
  void prune() {
    if (waiters_.size() < 16)
      return;
    std::erase_if(waiters_, [](const auto& w) { return w.expired(); });
  }
  std::vector<std::weak_ptr<asio::steady_timer>> waiters_;
};

// Something that ends a wait early: its notify point fires and its flag reads true.
struct Interrupt {
  Notify* notify = nullptr;
  const bool* flag = nullptr;
};

inline bool interrupted(const std::vector<Interrupt>& interrupts) {
  for (const auto& i : interrupts) {
    if (i.flag && *i.flag)
      return true;
  }
  return false;
}

}  // namespace vellora::moq
