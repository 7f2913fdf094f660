#pragma once
// Waiting for the first of several sources: select() starts every task on the caller's executor,
// waits until one of them completes, cancels the others and waits for them too, and answers what
// each one brought. A source that completed despite the cancellation keeps its result, so that a
// message taken from a queue is never lost. never() is the place of a source that is not armed.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>

#include <cstddef>
#include <exception>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/async/task.hpp"
#include "base/async/time.hpp"

namespace vellora::async {

// Waits until cancelled, then throws the cancellation.
Task<void> never();

namespace detail {

template <class T>
struct Brought {
  using type = T;
};
template <>
struct Brought<void> {
  using type = std::monostate;
};

template <class T>
Task<std::optional<typename Brought<T>::type>> bring(Task<T> task) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(task);
    co_return std::monostate{};
  } else {
    co_return co_await std::move(task);
  }
}

}  // namespace detail

// One entry per source, in order: what it brought (std::monostate for a task without a result),
// or nullopt when it was cancelled before it completed.
template <class... T>
using Selected = std::tuple<std::optional<typename detail::Brought<T>::type>...>;

namespace detail {

template <class Out>
void take(std::exception_ptr& error, Out& brought, Out& out, std::exception_ptr& failure,
          std::exception_ptr& cancelled) {
  if (!error) {
    out = std::move(brought);
    return;
  }
  if (is_cancellation(error))
    cancelled = error;
  else if (!failure)
    failure = error;
}

template <class... T, class All, std::size_t... I>
Selected<T...> gather(All& all, std::index_sequence<I...>) {
  Selected<T...> out;
  std::exception_ptr failure;
  std::exception_ptr cancelled;
  (take(std::get<1 + 2 * I>(all), std::get<2 + 2 * I>(all), std::get<I>(out), failure, cancelled),
   ...);
  if (failure)
    std::rethrow_exception(failure);
  // Nothing came: the select itself was cancelled.
  if (!(std::get<I>(out).has_value() || ...))
    std::rethrow_exception(cancelled);
  return out;
}

}  // namespace detail

// Waits for the first of `tasks` and answers what each brought. Every task must honour
// cancellation (every wait of this folder does). An error other than a cancellation propagates;
// so does the cancellation of the select itself.
template <class... T>
Task<Selected<T...>> select(Task<T>... tasks) {
  static_assert(sizeof...(T) >= 2, "a select waits for two sources or more");
  auto executor = co_await asio::this_coro::executor;
  auto all = co_await asio::experimental::make_parallel_group(
                 asio::co_spawn(executor, detail::bring(std::move(tasks)), asio::deferred)...)
                 .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  co_return detail::gather<T...>(all, std::index_sequence_for<T...>{});
}

}  // namespace vellora::async
