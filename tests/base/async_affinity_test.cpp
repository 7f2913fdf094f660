#include "base/async/affinity.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "async_support.hpp"
#include "base/async/notify.hpp"
#include "base/async/spawn.hpp"

namespace vellora::async {
namespace {

class AffinityDeathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kAffinityChecks)
      GTEST_SKIP() << "affinity is checked in debug builds only";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

TEST_F(AffinityDeathTest, AThreadsObjectUsedOnAnotherThreadAborts) {
  ThreadAffinity owned;
  owned.check("a connection");
  owned.check("a connection");
  EXPECT_DEATH(
      {
        ThreadAffinity bound;
        bound.check("a connection");
        std::thread([&] { bound.check("a connection"); }).join();
      },
      "a connection used on a thread other than its own");
  // Bound on whichever thread uses it first, not where it was made.
  ThreadAffinity handed_over;
  std::thread([&] {
    handed_over.check("a connection");
    handed_over.check("a connection");
  }).join();
}

TEST_F(AffinityDeathTest, AWakeUpPointUsedFromTwoRuntimesAborts) {
  // On one runtime, waiting and notifying pass.
  {
    Runtime runtime(1);
    Notify point;
    runtime.block_on([&]() -> Task<void> {
      auto executor = co_await asio::this_coro::executor;
      bool woken = false;
      async::spawn(executor, [](Notify& p, bool& w) -> Task<void> {
        co_await p.wait();
        w = true;
      }(point, woken));
      co_await testing::yield_now();
      point.notify();
      while (!woken)
        co_await testing::yield_now();
    }());
    // Torn down from outside every runtime once it has gone idle: allowed.
    point.notify();
  }
  EXPECT_DEATH(
      {
        Runtime one(1);
        Runtime other(1);
        Notify point;
        one.spawn(point.wait());
        one.block_on(testing::yield_now());  // the single thread has run the wait by then
        other.block_on(point.wait());
      },
      "a wake-up point used from a task of another runtime");
  EXPECT_DEATH(
      {
        Runtime one(1);
        Runtime other(1);
        Notify point;
        one.spawn(point.wait());
        one.block_on(testing::yield_now());
        other.block_on([](Notify& p) -> Task<void> {
          p.notify();
          co_return;
        }(point));
      },
      "a wake-up point used from another runtime's thread");
}

}  // namespace
}  // namespace vellora::async
