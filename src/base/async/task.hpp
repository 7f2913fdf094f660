#pragma once
// The names every asynchronous piece of the program shares.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vellora::async {

namespace asio = boost::asio;

// A coroutine: `Task<int> f() { co_return 1; }`, awaited with `co_await f()`.
template <class T>
using Task = asio::awaitable<T>;

using Executor = asio::any_io_executor;

}  // namespace vellora::async
