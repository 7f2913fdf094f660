#pragma once
// Helpers for tests of tasks: waiting on the test thread for a state that tasks reach.
#include "base/async.hpp"

#include <boost/asio/post.hpp>

#include <thread>

namespace vellora::async::testing {

// Spins (yielding) until `ready()` holds; the suite's time limit ends a test that never gets there.
template <class Ready>
void wait_until(Ready ready) {
  while (!ready())
    std::this_thread::yield();
}

// Lets other work of the runtime run before the task goes on.
inline Task<void> yield_now() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

}  // namespace vellora::async::testing
