#pragma once
// Time for tasks and for threads of their own: clocks that tasks sleep on and threads block on,
// sleep_for and with_timeout. Code with timing rules takes a Clock&; tests pass a ManualClock and
// move time by hand instead of sleeping.
#include "base/async/task.hpp"
#include "base/async/wait_queue.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

namespace vellora::async {

using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  // Completes once now() has reached `deadline`; at once when it has already. Cancellable.
  virtual Task<void> sleep_until(TimePoint deadline) = 0;
  // Blocks the calling thread, which must not be a runtime's (the capture thread, say), until
  // now() has reached `deadline`; returns at once when it has already.
  virtual void block_until(TimePoint deadline) = 0;
};

// The monotonic clock of the system (process-wide, never destroyed).
Clock& monotonic_clock();

// A clock that moves only when told: sleepers wake in deadline order as advance() passes their
// deadlines. A thread that blocks on it is the one that would otherwise wait for time to pass,
// so its wait moves the clock to the deadline at once (waking the tasks it passes) and is kept
// for the test to look at.
class ManualClock final : public Clock {
 public:
  ManualClock();
  TimePoint now() const override;
  Task<void> sleep_until(TimePoint deadline) override;
  void block_until(TimePoint deadline) override;

  void advance(Duration by);
  // The deadlines threads have blocked until since the last call, in order.
  std::vector<TimePoint> take_blocked_deadlines();
  // How many tasks sleep on this clock now.
  std::size_t sleepers() const;
  // Blocks the calling (non-runtime) thread until at least `count` tasks sleep on this clock.
  void wait_for_sleepers(std::size_t count) const;

 private:
  // Moves now() forward to `to` (never back) and wakes the sleepers it passes, after unlocking.
  void move_to(std::unique_lock<std::mutex>& lock, TimePoint to);

  mutable std::mutex mutex_;
  mutable std::condition_variable sleepers_changed_;
  TimePoint now_;
  std::vector<TimePoint> blocked_deadlines_;
  detail::WaitQueue<bool, TimePoint> sleepers_{mutex_};
};

// `from + by`, held at the ends of the time point's range instead of overflowing.
TimePoint saturating_add(TimePoint from, Duration by);

Task<void> sleep_for(Duration duration, Clock& clock = monotonic_clock());

// Whether `error` ends an operation that was cancelled from outside (by a time limit, say), as
// opposed to one that failed on its own.
bool is_cancellation(const std::exception_ptr& error);

namespace detail {

template <class T>
Task<std::optional<T>> as_optional(Task<T> task) {
  co_return std::optional<T>(co_await std::move(task));
}

inline Task<bool> as_flag(Task<void> task) {
  co_await std::move(task);
  co_return true;
}

// When the operation ends first, the timer is cancelled; when the timer fires first, the
// operation is cancelled and still awaited, so nothing it holds is left behind.
struct TimeoutCondition {
  template <class V>
  asio::cancellation_type_t operator()(const std::exception_ptr&, const V&) const {
    return asio::cancellation_type::terminal;
  }
  asio::cancellation_type_t operator()(const std::exception_ptr& timer_error) const {
    return timer_error ? asio::cancellation_type::none : asio::cancellation_type::terminal;
  }
};

template <class R>
Task<R> race_deadline(Duration limit, Task<R> op, Clock& clock) {
  // Both run on the caller's executor, which must be serial (a strand, as every task of a
  // Runtime has, or a single thread): the cancellation one sends the other must not run in
  // parallel with it.
  auto executor = co_await asio::this_coro::executor;
  const TimePoint deadline = saturating_add(clock.now(), limit);
  auto [order, op_error, result, timer_error] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, std::move(op), asio::deferred),
          asio::co_spawn(executor, clock.sleep_until(deadline), asio::deferred))
          .async_wait(TimeoutCondition{}, asio::use_awaitable);
  (void)order;
  // A result that arrived, even after the deadline, is kept rather than lost.
  if (!op_error)
    co_return std::move(result);
  if (!timer_error && is_cancellation(op_error))
    co_return R{};
  std::rethrow_exception(op_error);
}

}  // namespace detail

// The operation's result, or nullopt when `limit` passes first. At the deadline the operation is
// cancelled and awaited, so it must honour cancellation (every wait of this folder and Asio's
// own operations do); a result that arrives despite the cancellation is returned. Errors of
// the operation propagate.
template <class T>
Task<std::optional<T>> with_timeout(Duration limit, Task<T> op, Clock& clock = monotonic_clock()) {
  co_return co_await detail::race_deadline(limit, detail::as_optional(std::move(op)), clock);
}

// For operations without a result: true when it finished in time.
inline Task<bool> with_timeout(Duration limit, Task<void> op, Clock& clock = monotonic_clock()) {
  co_return co_await detail::race_deadline(limit, detail::as_flag(std::move(op)), clock);
}

}  // namespace vellora::async
