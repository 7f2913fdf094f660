/*
 * Checks the two ways work is started here: a coroutine spawned with a completion callback, and
 * blocking jobs sent from coroutines to a pool of threads. The first test shows that the new task
 * waits for its own turn and that its exception reaches the callback. The second holds jobs at a
 * gate until the pool is full, which makes the number running at once measurable.
 */
#include "base/async/spawn.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "async_support.hpp"
#include "base/async/blocking_pool.hpp"
#include "base/error.hpp"

namespace vellora::async {
namespace {

TEST(Spawn, StartsFromAFreshHandlerAndHandsOverWhatEscaped) {
  Runtime runtime(1);
  runtime.block_on([]() -> Task<void> {
    auto executor = co_await asio::this_coro::executor;
    // The task and its callback refer to these locals, so the frame has to stay until finished is
    // set.
    bool started = false;
    bool finished = false;
    std::exception_ptr escaped;
    async::spawn(
        executor,
        [](bool& s) -> Task<void> {
          s = true;
          throw Error("the relay went away");
          // Makes the lambda a coroutine, so the exception belongs to the task and is not thrown
          // while the arguments are evaluated.
          co_return;
        }(started),
        [&](std::exception_ptr error) {
          escaped = error;
          finished = true;
        });
    // Never inline on the caller's stack: the new task waits until the caller lets go.
    EXPECT_FALSE(started);
    while (!finished)
      co_await testing::yield_now();
    EXPECT_TRUE(started);
    EXPECT_TRUE(escaped);
    if (escaped) {
      EXPECT_THROW(std::rethrow_exception(escaped), Error);
    }
  }());
}

TEST(BlockingPool, RunsAtMostItsBoundAtOnceAndEveryJobInTheEnd) {
  Runtime runtime(2);
  // Twice the bound, so half of the jobs can start only after others have left.
  constexpr std::size_t kJobs = 2 * kBlockingThreads;
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t active = 0;
  std::size_t most = 0;
  bool gate_open = false;
  std::set<std::thread::id> threads;
  auto job = [&] {
    std::unique_lock lock(mutex);
    threads.insert(std::this_thread::get_id());
    // Both numbers change under the mutex, so the maximum misses no overlap.
    most = std::max(most, ++active);
    changed.notify_all();
    // Held until the pool is full, so that a pool without a bound would show more at once.
    changed.wait(lock, [&] { return gate_open; });
    --active;
  };
  std::atomic<std::size_t> done = 0;
  for (std::size_t i = 0; i < kJobs; ++i) {
    runtime.spawn([](decltype(job) work, std::atomic<std::size_t>& count) -> Task<void> {
      co_await run_blocking(std::move(work));
      ++count;
    }(job, done));
  }
  {
    std::unique_lock lock(mutex);
    // Opens the gate only with the pool full. A pool that ran fewer jobs at once would never get
    // past this line.
    changed.wait(lock, [&] { return active == kBlockingThreads; });
    gate_open = true;
    changed.notify_all();
  }
  // Each job refers to locals of this test, so they all have to finish before it returns.
  testing::wait_until([&] { return done == kJobs; });
  EXPECT_EQ(most, kBlockingThreads);
  EXPECT_LE(threads.size(), kBlockingThreads);
}

}  // namespace
}  // namespace vellora::async
