/*
 * Takes ranked locks from coroutines and checks which nestings pass and which abort the process.
 * Four locks on three levels are looked up by name, and a recursive helper takes a list of them,
 * each inside the one before, so a case is just a row of names. What counts is what the waiting
 * task still holds: locks of other tasks and locks already released do not matter, while a lock
 * taken by trying does. The aborting cases are death tests and are skipped in builds without the
 * checks.
 */
#include "base/async/ordered.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "async_support.hpp"

namespace vellora::async {
namespace {

// A wait has to go to a strictly higher level than what is held: holding 1 allows 2 or 3, but the
// two locks of level 2 cannot be nested in either other, which is why there are two.
constexpr LockRank kFirst{1, "first"};
constexpr LockRank kMiddleA{2, "middle a"};
constexpr LockRank kMiddleB{2, "middle b"};
constexpr LockRank kLast{3, "last"};

struct Fields {
  OrderedLocked<int> first{kFirst};
  OrderedLocked<int> middle_a{kMiddleA, 1};
  OrderedLocked<int> middle_b{kMiddleB};
  OrderedLocked<int> last{kLast};

  // Any name other than the first three answers the last lock, so table rows have to spell the
  // names exactly.
  OrderedLocked<int>& named(const std::string& name) {
    if (name == "first")
      return first;
    if (name == "middle a")
      return middle_a;
    if (name == "middle b")
      return middle_b;
    return last;
  }
};

// Takes the locks named, each while holding those before it.
Task<void> nest(Fields& fields, std::vector<std::string> names, std::size_t at = 0) {
  // The deepest call, with every named lock held. The guards then go in reverse order as the
  // frames return.
  if (at == names.size())
    co_return;
  // Lives in this frame across the recursion, which is what makes the locks nested.
  auto guard = co_await fields.named(names[at]).lock();
  co_await nest(fields, names, at + 1);
}

TEST(OrderedLocked, NestingThatFollowsTheOrderPasses) {
  Runtime runtime(2);
  Fields fields;
  const std::vector<std::vector<std::string>> passing = {
      {"first", "middle a", "last"},
      {"first", "middle b"},
      {"middle a", "last"},
      {"first", "last"},
  };
  for (const auto& names : passing)
    EXPECT_NO_THROW(runtime.block_on(nest(fields, names))) << names.front();
  // Held one after the other rather than nested, one level may be taken in any order.
  runtime.block_on([&]() -> Task<void> {
    { auto b = co_await fields.middle_b.lock(); }
    { auto a = co_await fields.middle_a.lock(); }
    auto l = co_await fields.last.lock();
    // The guard stays in scope but holds nothing any more, so waiting for the lowest level is
    // allowed again.
    l.unlock();
    auto f = co_await fields.first.lock();
  }());
}

TEST(OrderedLockedDeathTest, WaitingAgainstTheOrderAborts) {
  if (!kAffinityChecks)
    GTEST_SKIP() << "the order is checked in debug builds only";
  // The statement starts threads, and this style runs it in a freshly executed process instead of
  // a bare fork of this one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The report is matched against what the dying process writes to its error output. In the third
  // row the step from 1 to 3 passes, and only the wait for level 2 while holding 3 aborts.
  const struct {
    std::vector<std::string> names;
    const char* report;
  } breaking[] = {
      {{"last", "first"}, "holding \"last\" waits for \"first\""},
      {{"middle a", "middle b"}, "holding \"middle a\" waits for \"middle b\""},
      {{"first", "last", "middle a"}, "holding \"last\" waits for \"middle a\""},
  };
  for (const auto& c : breaking) {
    EXPECT_DEATH(
        {
          Runtime runtime(2);
          Fields fields;
          runtime.block_on(nest(fields, c.names));
        },
        c.report);
  }
}

TEST(OrderedLocked, OnlyTheLocksATaskStillHoldsCount) {
  Runtime runtime(2);
  Fields fields;
  // Another task holds the last lock while this one nests the first two: there is no order
  // between tasks.
  auto held_last = runtime.block_on(fields.last.lock());
  // Never asks for the last lock, so it cannot block on the guard held here.
  EXPECT_NO_THROW(runtime.block_on(nest(fields, {"first", "middle a"})));
  held_last.unlock();
  // A lock let go, early or at the end of its scope, no longer counts for its task.
  runtime.block_on([&]() -> Task<void> {
    auto last = co_await fields.last.lock();
    last.unlock();
    { auto middle = co_await fields.middle_b.lock(); }
    auto first = co_await fields.first.lock();
    EXPECT_EQ(*first, 0);
  }());
}

TEST(OrderedLocked, TryingNeverBreaksTheOrderAndWhatATaskTriedCounts) {
  Runtime runtime(2);
  Fields fields;
  runtime.block_on([&]() -> Task<void> {
    // try_lock is not awaited, so the task hands it its own executor.
    const auto task = co_await asio::this_coro::executor;
    auto last = co_await fields.last.lock();
    // Trying never waits, so it may go against the order.
    auto first = fields.first.try_lock(task);
    EXPECT_TRUE(first.has_value());
    // Both are let go before the wait further down: it asks for this same lock, and a held last
    // lock would be against the order.
    first.reset();
    last.unlock();
    // Let go, a tried lock no longer counts.
    { auto tried = fields.last.try_lock(task); }
    auto again = co_await fields.first.lock();
  }());
}

TEST(OrderedLockedDeathTest, WaitingAgainstATriedLockAborts) {
  if (!kAffinityChecks)
    GTEST_SKIP() << "the order is checked in debug builds only";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Runtime runtime(2);
        Fields fields;
        runtime.block_on([&]() -> Task<void> {
          // The guard stays in scope, so the tried lock still counts as held when the next line
          // waits.
          auto tried = fields.last.try_lock(co_await asio::this_coro::executor);
          auto first = co_await fields.first.lock();
        }());
      },
      "holding \"last\" waits for \"first\"");
}

TEST(OrderedLockedDeathTest, WaitingOnTheUiThreadAborts) {
  if (!kAffinityChecks)
    GTEST_SKIP() << "the UI thread is checked in debug builds only";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Fields fields;
  {
    const UiThreadScope ui;
    // The guard is a temporary and is gone at the end of the statement, leaving the lock free.
    EXPECT_TRUE(fields.first.try_lock().has_value()) << "the UI thread may try a lock";
  }
  // The lock is asked for but never awaited, so the abort has to come from the call itself.
  EXPECT_DEATH(
      {
        const UiThreadScope ui;
        auto wait = fields.first.lock();
      },
      "first waited for on the UI thread");
}

}  // namespace
}  // namespace vellora::async
