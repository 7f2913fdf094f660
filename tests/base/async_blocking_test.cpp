#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <future>
#include <thread>

#include "async_support.hpp"
#include "base/async/blocking.hpp"

namespace vellora::async {
namespace {

using namespace std::chrono_literals;

Task<std::thread::id> caller_thread() {
  co_return std::this_thread::get_id();
}

TEST(RunBlocking, GivesTheResultFromThePoolAndRethrowsWhatTheWorkThrew) {
  Runtime runtime(2);
  boost::asio::thread_pool pool(1);
  std::thread::id worked_on;
  const int answer = runtime.block_on(run_blocking(pool, [&] {
    worked_on = std::this_thread::get_id();
    return 42;
  }));
  EXPECT_EQ(answer, 42);
  EXPECT_NE(worked_on, runtime.block_on(caller_thread()));

  try {
    runtime.block_on(run_blocking(pool, []() -> void { throw Error("the disk went away"); }));
    FAIL() << "the error was not passed on";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "the disk went away");
  }
}

TEST(RunBlocking, WorkThatWatchesSeesTheWaitCancelled) {
  Runtime runtime(2);
  boost::asio::thread_pool pool(1);
  std::atomic<bool> saw_cancel = false;
  auto poll = [&](const std::atomic<bool>& cancelled) {
    // Bounded, so that a cancel that never arrives fails the test instead of hanging it.
    for (int i = 0; i < 5000 && !cancelled; ++i)
      std::this_thread::sleep_for(1ms);
    saw_cancel = cancelled.load();
    return 1;
  };
  // The task resumes only once the work returned; what it returned despite the cancel is kept.
  EXPECT_EQ(runtime.block_on(with_timeout(20ms, run_blocking(pool, poll))), 1);
  EXPECT_TRUE(saw_cancel);
}

Task<void> await_work(asio::thread_pool& pool, std::promise<void>* started,
                      std::shared_future<void> finish) {
  co_await run_blocking(pool, [started, finish] {
    started->set_value();
    finish.wait();
  });
}

TEST(RunBlocking, WorkThatOutlivesItsRuntimeLeavesTheEndedRuntimeAlone) {
  boost::asio::thread_pool pool(1);
  std::promise<void> started;
  std::promise<void> finish;
  {
    Runtime runtime(1);
    runtime.spawn(await_work(pool, &started, finish.get_future().share()));
    started.get_future().wait();
  }
  // The work ends after its runtime: its completion must neither run nor reach into the runtime.
  finish.set_value();
  pool.join();
}

}  // namespace
}  // namespace vellora::async
