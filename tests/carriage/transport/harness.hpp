#pragma once
// Runs coroutine test bodies on a private io_context with a time limit, plus small awaitable
// helpers for waiting on watched values.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <exception>
#include <functional>

#include "base/async/time.hpp"
#include "base/async/watched.hpp"
#include "carriage/transport/notify.hpp"

namespace vellora::transport::testing {

inline async::Task<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

// Waits until the watched value satisfies `pred`.
template <typename T, typename Pred>
async::Task<void> until(async::Watched<T>& w, Pred pred) {
  for (;;) {
    auto now = w.snapshot();
    if (pred(now.value))
      co_return;
    co_await w.changed(now.version);
  }
}

// Waits until at least `count` tasks sleep on `clock`: what runs on this thread has got as far
// as its next timed wait.
inline async::Task<void> until_sleeping(const async::ManualClock& clock, std::size_t count = 1) {
  while (clock.sleepers() < count)
    co_await sleep_for(std::chrono::milliseconds(1));
}

class IoHarness : public ::testing::Test {
 protected:
  asio::io_context io;

  // Runs `body` to its end; fails the test when it takes longer than `limit` or throws.
  void run(std::function<async::Task<void>()> body,
           std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    bool done = false;
    std::exception_ptr error;
    asio::co_spawn(
        io,
        [&]() -> async::Task<void> {
          try {
            co_await body();
          } catch (...) {
            error = std::current_exception();
          }
          done = true;
        },
        asio::detached);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done && std::chrono::steady_clock::now() < deadline) {
      io.restart();
      io.run_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(done) << "the test body did not finish in time";
    if (error)
      std::rethrow_exception(error);
  }

  // Lets pending work settle (connections closing and the like).
  void settle(std::chrono::milliseconds d = std::chrono::milliseconds(50)) {
    io.restart();
    io.run_for(d);
  }
};

}  // namespace vellora::transport::testing
