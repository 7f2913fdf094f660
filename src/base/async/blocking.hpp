#pragma once
// Work that blocks a thread (a file read, a display query) runs on a thread pool of its own;
// the task that asked for it resumes on its own executor with the result, or with what the work
// threw.
#include <atomic>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/async/task.hpp"

namespace vellora::async {

namespace detail {

// Runs `job` on `pool`, then `done` on `executor`, keeping the executor's work count up in
// between so that its runtime does not run dry while the job is away. When the executor's
// runtime has ended by the time the job returns, `done` never runs and nothing of that runtime
// is touched again.
void post_blocking(asio::thread_pool& pool, Executor executor, std::function<void()> job,
                   std::function<void()> done);

// For work that runs elsewhere (a pool, a library's own thread): the function to call once, from
// any thread, when that work is done, which runs `done` on `executor`. The executor's work count
// stays up until then; when its runtime has ended meanwhile, `done` never runs and nothing of
// that runtime is touched again.
std::function<void()> resume_on(Executor executor, std::function<void()> done);

template <class Fn>
struct BlockingResult {
  static constexpr bool sees_cancel = std::is_invocable_v<Fn&, const std::atomic<bool>&>;
  using type =
      typename std::conditional_t<sees_cancel, std::invoke_result<Fn&, const std::atomic<bool>&>,
                                  std::invoke_result<Fn&>>::type;
};

}  // namespace detail

// Runs `fn` on `pool` and gives its result, or rethrows what it threw. A `fn` that takes a
// `const std::atomic<bool>&` sees it turn true once the awaiting task is cancelled (by
// `with_timeout`, say), so that long work can give up early; the task resumes only when `fn` has
// returned either way.
template <class Fn>
auto run_blocking(asio::thread_pool& pool, Fn fn)
    -> Task<typename detail::BlockingResult<Fn>::type> {
  using T = typename detail::BlockingResult<Fn>::type;
  struct Outcome {
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr failure;
  };
  auto outcome = std::make_shared<Outcome>();
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  auto initiate = [&pool, &fn, outcome, cancelled](auto handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) {
      // Stays assigned after the work is done; it only sets a flag nobody reads any more.
      slot.assign([cancelled](asio::cancellation_type) { cancelled->store(true); });
    }
    auto executor = asio::get_associated_executor(handler);
    auto job = [fn = std::move(fn), outcome, cancelled]() mutable {
      try {
        if constexpr (detail::BlockingResult<Fn>::sees_cancel) {
          if constexpr (std::is_void_v<T>)
            fn(std::as_const(*cancelled));
          else
            outcome->value.emplace(fn(std::as_const(*cancelled)));
        } else {
          if constexpr (std::is_void_v<T>)
            fn();
          else
            outcome->value.emplace(fn());
        }
      } catch (...) {
        outcome->failure = std::current_exception();
      }
    };
    // std::function needs a copyable target; the handler itself is moved exactly once.
    auto shared = std::make_shared<decltype(handler)>(std::move(handler));
    detail::post_blocking(pool, executor, std::move(job), [shared] { std::move (*shared)(); });
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(std::move(initiate),
                                                                        asio::use_awaitable);
  if (outcome->failure)
    std::rethrow_exception(outcome->failure);
  if constexpr (!std::is_void_v<T>)
    co_return std::move(*outcome->value);
}

}  // namespace vellora::async
