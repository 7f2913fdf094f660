/*
 * Puts an async mutex, and a value guarded by one, under contention from coroutines on several
 * threads. The tests hold the lock themselves first, use waiting() to see when a task has joined
 * the queue, and then let go, which makes the order of the waiters known in advance. Latches,
 * promises and a one-place channel carry progress between the tasks and the test thread, and a
 * manual clock decides when a timeout falls due.
 */
#include "async_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <mutex>
#include <numeric>
#include <vector>

namespace vellora::async {
namespace {

using namespace std::chrono_literals;
using testing::wait_until;
using testing::yield_now;

// Shared by tasks on four threads. The list has a plain mutex of its own, so that recording stays
// sound even if the lock under test lets two holders in.
struct Record {
  std::mutex mutex;
  std::vector<int> order;
  std::atomic<int> holders{0};
  std::atomic<int> most_holders{0};
};

Task<void> take_turn(AsyncMutex& mutex, int id, Record& record, std::latch& done) {
  {
    auto guard = co_await mutex.lock();
    int now = ++record.holders;
    int most = record.most_holders.load();
    // Raises the maximum without a lock. With now = 2 and most = 1 it stores 2; had another task
    // stored 3 in between, the failed exchange reloads most as 3 and the loop ends.
    while (now > most && !record.most_holders.compare_exchange_weak(most, now)) {
    }
    {
      std::lock_guard lock(record.mutex);
      record.order.push_back(id);
    }
    // Held across waits while others may try to slip in.
    co_await yield_now();
    co_await yield_now();
    // Counted down while the guard is still held. After the release the next holder could count
    // itself first, and the maximum would read 2.
    --record.holders;
  }
  // Comes after the guard's block, so once the latch opens the lock is free for the final
  // try_lock.
  done.count_down();
}

TEST(AsyncMutex, GrantsOneHolderAtATimeInOrderOfAskingAcrossThreads) {
  constexpr int kTasks = 12;
  Runtime runtime(4);
  AsyncMutex mutex;
  Record record;
  std::latch done(kTasks);
  auto held = mutex.try_lock();
  ASSERT_TRUE(held);
  for (int id = 0; id < kTasks; ++id) {
    runtime.spawn(take_turn(mutex, id, record, done));
    // The next task is spawned only when this one is queued, which makes the queue order equal to
    // the ids.
    wait_until([&] { return mutex.waiting() == static_cast<std::size_t>(id + 1); });
  }
  held->unlock();
  done.wait();

  std::vector<int> expected(kTasks);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(record.order, expected);
  EXPECT_EQ(record.most_holders.load(), 1);
  EXPECT_TRUE(mutex.try_lock());
}

Task<void> hold_until(AsyncMutex& mutex, std::promise<void>& acquired, Channel<int>& gate) {
  auto guard = co_await mutex.lock();
  acquired.set_value();
  // Keeps the guard in the frame until the test sends a value through the gate.
  co_await gate.receive();
}

TEST(AsyncMutex, TryLockNeverWaitsAndReleaseHandsTheLockStraightToTheWaiter) {
  Runtime runtime(2);
  AsyncMutex mutex;
  std::promise<void> acquired;
  Channel<int> gate(1);

  auto held = mutex.try_lock();
  ASSERT_TRUE(held);
  EXPECT_FALSE(mutex.try_lock());

  runtime.spawn(hold_until(mutex, acquired, gate));
  wait_until([&] { return mutex.waiting() == 1; });
  held.reset();
  // The waiter owns the lock from the release on, before it has even resumed.
  EXPECT_FALSE(mutex.try_lock());
  acquired.get_future().wait();
  EXPECT_FALSE(mutex.try_lock());

  ASSERT_TRUE(gate.try_send(1));
  std::optional<AsyncMutex::Guard> free;
  // The holder lets go on a runtime thread some time after the gate opens, so the lock is polled
  // for.
  wait_until([&] { return (free = mutex.try_lock()).has_value(); });
  EXPECT_EQ(mutex.waiting(), 0u);
}

Task<void> lock_within(AsyncMutex& mutex, Clock& clock, std::promise<bool>& got_it) {
  auto guard = co_await with_timeout(1s, mutex.lock(), clock);
  got_it.set_value(guard.has_value());
}

Task<void> lock_and_count(AsyncMutex& mutex, std::atomic<int>& count) {
  auto guard = co_await mutex.lock();
  ++count;
}

TEST(AsyncMutex, WaiterThatTimesOutLeavesTheQueueWithoutTheLock) {
  Runtime runtime(2);
  ManualClock clock;
  AsyncMutex mutex;
  std::promise<bool> got_it;
  std::atomic<int> count{0};

  auto held = mutex.try_lock();
  runtime.spawn(lock_within(mutex, clock, got_it));
  // The timeout has to be sleeping on the clock before the clock moves, or the advance would pass
  // it by.
  clock.wait_for_sleepers(1);
  wait_until([&] { return mutex.waiting() == 1; });
  runtime.spawn(lock_and_count(mutex, count));
  wait_until([&] { return mutex.waiting() == 2; });

  clock.advance(1s);
  EXPECT_FALSE(got_it.get_future().get());
  EXPECT_EQ(mutex.waiting(), 1u);

  // The waiter that gave up stood at the front. The lock has to reach the one behind it.
  held.reset();
  wait_until([&] { return count.load() == 1; });
  std::optional<AsyncMutex::Guard> free;
  wait_until([&] { return (free = mutex.try_lock()).has_value(); });
}

Task<void> add_slowly(Locked<int>& total, int times, std::latch& done) {
  for (int i = 0; i < times; ++i) {
    // Reads, yields, then writes back. Without the lock two tasks could both read 5 and both write
    // 6, losing an update; with it the sum is 8 * 50 = 400.
    auto guard = co_await total.lock();
    int seen = *guard;
    co_await yield_now();
    *guard = seen + 1;
  }
  done.count_down();
}

TEST(Locked, EveryUpdateMadeUnderTheLockSurvives) {
  constexpr int kTasks = 8;
  constexpr int kTimes = 50;
  Runtime runtime(4);
  Locked<int> total(0);
  std::latch done(kTasks);
  for (int i = 0; i < kTasks; ++i)
    runtime.spawn(add_slowly(total, kTimes, done));
  done.wait();
  auto guard = total.try_lock();
  ASSERT_TRUE(guard);
  EXPECT_EQ(**guard, kTasks * kTimes);
  EXPECT_FALSE(total.try_lock());
}

}  // namespace
}  // namespace vellora::async
