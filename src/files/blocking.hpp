#pragma once
// File-system work off the runtime's threads: a task hands a blocking function to a small pool
// of its own and resumes on its own executor with the result.
#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/async.hpp"

namespace vellora::files {

namespace detail {
// Runs `job` on the pool, then `done` on `executor`.
void post_blocking(async::Executor executor, std::function<void()> job,
                   std::function<void(std::exception_ptr)> done);
}  // namespace detail

// Runs `fn` on the blocking pool and gives its result, or rethrows what it threw.
template <class Fn>
auto run_blocking(Fn fn) -> async::Task<std::invoke_result_t<Fn&>> {
  using T = std::invoke_result_t<Fn&>;
  namespace asio = boost::asio;
  struct Outcome {
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr failure;
  };
  auto outcome = std::make_shared<Outcome>();
  auto initiate = [&fn, outcome](auto handler) {
    auto executor = asio::get_associated_executor(handler);
    auto job = [fn = std::move(fn), outcome]() mutable {
      try {
        if constexpr (std::is_void_v<T>) {
          fn();
        } else {
          outcome->value.emplace(fn());
        }
      } catch (...) {
        outcome->failure = std::current_exception();
      }
    };
    auto shared = std::make_shared<decltype(handler)>(std::move(handler));
    detail::post_blocking(executor, std::move(job),
                          [shared](std::exception_ptr failure) { std::move (*shared)(failure); });
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(
      std::move(initiate), asio::use_awaitable);
  if (outcome->failure)
    std::rethrow_exception(outcome->failure);
  if constexpr (!std::is_void_v<T>)
    co_return std::move(*outcome->value);
}

}  // namespace vellora::files
