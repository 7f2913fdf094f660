#pragma once
// The program's one pool for work that blocks a thread for a bounded time: file reads, display
// server queries, joining a finished thread. Its size is bounded; work beyond it waits its turn in
// order. Transfers over the network never come here: they wait on the HTTP transport's own loop.
#include <boost/asio/thread_pool.hpp>
#include <cstddef>
#include <utility>

#include "base/async/blocking.hpp"

namespace vellora::async {

// Enough that a few slow jobs (a display listing, a device opening) do not hold up the others.
inline constexpr std::size_t kBlockingThreads = 16;

// Never destroyed: its threads may still be inside a job while the process exits.
asio::thread_pool& blocking_pool();

// Runs `fn` on the blocking pool; see run_blocking(pool, fn).
template <class Fn>
auto run_blocking(Fn fn) {
  return run_blocking(blocking_pool(), std::move(fn));
}

}  // namespace vellora::async
