#pragma once
// The program's one pool for work that blocks a thread: file reads, HTTP transfers, display server
// queries, joining a finished thread. Its size is bounded; work beyond it waits its turn in order.
#include <boost/asio/thread_pool.hpp>
#include <cstddef>
#include <utility>

#include "base/async/blocking.hpp"

namespace vellora::async {

// Enough that requests waiting on a slow service do not hold up other commands.
inline constexpr std::size_t kBlockingThreads = 16;

// Never destroyed: its threads may still be inside a job while the process exits.
asio::thread_pool& blocking_pool();

// Runs `fn` on the blocking pool; see run_blocking(pool, fn).
template <class Fn>
auto run_blocking(Fn fn) {
  return run_blocking(blocking_pool(), std::move(fn));
}

}  // namespace vellora::async
