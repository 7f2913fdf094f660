#pragma once
// A wake-up point for tasks of one runtime: wait() suspends until the next notify(). It takes no
// lock, so every task that waits on it and every caller of notify() must run on the runtime it
// was first used on (checked in debug builds); the relay layer runs all its objects so.
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <vector>

#include "base/async/affinity.hpp"
#include "base/async/task.hpp"

namespace vellora::async {

class Notify {
 public:
  Task<void> wait() {
    auto executor = co_await asio::this_coro::executor;
    affinity_.check_task(executor, "a wake-up point");
    auto timer =
        std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
    prune();
    waiters_.push_back(timer);
    boost::system::error_code ec;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }

  // Waits until any of `points` is notified.
  static Task<void> wait_any(std::vector<Notify*> points) {
    auto executor = co_await asio::this_coro::executor;
    auto timer =
        std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
    for (Notify* n : points) {
      if (!n)
        continue;
      n->affinity_.check_task(executor, "a wake-up point");
      n->prune();
      n->waiters_.push_back(timer);
    }
    boost::system::error_code ec;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }

  void notify() {
    affinity_.check_caller("a wake-up point");
    auto waiters = std::move(waiters_);
    waiters_.clear();
    for (auto& weak : waiters) {
      if (auto timer = weak.lock())
        timer->cancel();
    }
  }

 private:
  // Waiters whose task went away leave an expired entry; drop them now and then so a long-lived
  // point that is rarely notified does not grow.
  void prune() {
    if (waiters_.size() < 16)
      return;
    std::erase_if(waiters_, [](const auto& w) { return w.expired(); });
  }
  std::vector<std::weak_ptr<asio::steady_timer>> waiters_;
  ExecutorAffinity affinity_;
};

}  // namespace vellora::async
