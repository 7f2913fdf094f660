/*
 * Implements two clocks behind one interface: one follows the steady clock, the other stands still
 * until it is moved by hand. Tasks sleeping on the manual clock park in sleepers_ with their
 * deadline. advance() and block_until() both go through move_to(), which raises now_ and takes out
 * the due sleepers under mutex_, then finishes them with the lock free.
 */
#include "base/async/time.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <thread>
#include <vector>

namespace vellora::async {

namespace {

class MonotonicClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  Task<void> sleep_until(TimePoint deadline) override {
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    co_await timer.async_wait(asio::use_awaitable);
  }
  void block_until(TimePoint deadline) override { std::this_thread::sleep_until(deadline); }
};

}  // namespace

Clock& monotonic_clock() {
  // Leaked on purpose: tasks may sleep on it while static objects are destroyed.
  static auto* clock = new MonotonicClock();
  return *clock;
}

TimePoint saturating_add(TimePoint from, Duration by) {
  const auto ticks = from.time_since_epoch().count();
  const auto step = by.count();
  using Rep = Duration::rep;
  // Compared by subtraction, since the sum itself could overflow: were the maximum 100, ticks 95
  // and step 10 give 95 > 90, so the result is capped.
  if (step > 0 && ticks > std::numeric_limits<Rep>::max() - step)
    return TimePoint::max();
  if (step < 0 && ticks < std::numeric_limits<Rep>::min() - step)
    return TimePoint::min();
  return from + by;
}

Task<void> sleep_for(Duration duration, Clock& clock) {
  co_await clock.sleep_until(saturating_add(clock.now(), duration));
}

ManualClock::ManualClock() : now_(TimePoint{}) {}

TimePoint ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

Task<void> ManualClock::sleep_until(TimePoint deadline) {
  co_await asio::async_initiate<decltype(asio::use_awaitable),
                                void(boost::system::error_code, bool)>(
      [this, deadline](auto handler) {
        std::unique_lock lock(mutex_);
        // Tested under the same lock as the push below, so an advance cannot slip in between and
        // leave a due sleeper parked.
        if (deadline <= now_) {
          lock.unlock();
          detail::finish_now<bool>(std::move(handler), {}, true);
          return;
        }
        sleepers_.push(std::move(handler), deadline);
        sleepers_changed_.notify_all();
      },
      asio::use_awaitable);
}

void ManualClock::advance(Duration by) {
  std::unique_lock lock(mutex_);
  // A negative duration counts as zero, which still finishes sleepers already due.
  move_to(lock, saturating_add(now_, std::max(by, Duration::zero())));
}

// Expects `lock` to be held and returns with it released.
void ManualClock::move_to(std::unique_lock<std::mutex>& lock, TimePoint to) {
  // Time does not run backwards: at 10, a move to 7 leaves 10.
  now_ = std::max(now_, to);
  auto due = sleepers_.take_if([this](const auto& node) { return node.extra <= now_; });
  lock.unlock();
  // Earlier deadlines finish first, even when one large step makes several due at once.
  std::stable_sort(due.begin(), due.end(),
                   [](const auto* a, const auto* b) { return a->extra < b->extra; });
  for (auto* node : due)
    node->finish({}, true);
}

void ManualClock::block_until(TimePoint deadline) {
  std::unique_lock lock(mutex_);
  blocked_deadlines_.push_back(deadline);
  move_to(lock, deadline);
}

std::vector<TimePoint> ManualClock::take_blocked_deadlines() {
  std::lock_guard lock(mutex_);
  return std::exchange(blocked_deadlines_, {});
}

std::size_t ManualClock::sleepers() const {
  std::lock_guard lock(mutex_);
  return sleepers_.size();
}

void ManualClock::wait_for_sleepers(std::size_t count) const {
  std::unique_lock lock(mutex_);
  // Counts parked sleepers; a sleep whose deadline had already passed does not park and is not
  // counted.
  sleepers_changed_.wait(lock, [&] { return sleepers_.size() >= count; });
}

bool is_cancellation(const std::exception_ptr& error) {
  try {
    // `error` must not be null, as rethrowing a null pointer is undefined; callers test for that
    // first.
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& e) {
    return e.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

}  // namespace vellora::async
