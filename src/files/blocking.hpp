#pragma once
// File-system work off the runtime's threads, on a small pool of its own.
#include <boost/asio/thread_pool.hpp>
#include <utility>

#include "base/async/blocking.hpp"

namespace vellora::files {

boost::asio::thread_pool& file_pool();

// Runs `fn` on the file pool and gives its result, or rethrows what it threw.
template <class Fn>
auto run_blocking(Fn fn) {
  return async::run_blocking(file_pool(), std::move(fn));
}

}  // namespace vellora::files
