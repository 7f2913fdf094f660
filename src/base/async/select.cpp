/*
 * Suspends the caller on a timer set to the largest time point; an aborted wait throws.
 */
#include "base/async/select.hpp"

#include <boost/asio/steady_timer.hpp>

namespace vellora::async {

Task<void> never() {
  asio::steady_timer timer(co_await asio::this_coro::executor,
                           asio::steady_timer::time_point::max());
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace vellora::async
