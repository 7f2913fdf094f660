/*
 * Posts ints into an inbox from plain threads and reads them back in a coroutine until the inbox
 * is closed and drained. The shared reader returns only once next() comes back empty, so each test
 * that uses it has to close the inbox at some point. What was read reaches the test thread through
 * block_on or through a promise.
 */
#include "base/async/inbox.hpp"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "async_support.hpp"

namespace vellora::async {
namespace {

Task<std::vector<int>> read_all(Inbox<int>& inbox) {
  std::vector<int> got;
  while (auto value = co_await inbox.next())
    got.push_back(*value);
  co_return got;
}

TEST(Inbox, KeepsEverythingPostedInOrderWithoutABound) {
  Runtime runtime(1);
  Inbox<int> inbox;
  constexpr int kCount = 20000;
  std::vector<int> posted;
  // Nobody reads yet, so all 20000 values have to pile up; a bounded queue would refuse one of
  // them.
  for (int i = 0; i < kCount; ++i) {
    ASSERT_TRUE(inbox.post(i));
    posted.push_back(i);
  }
  EXPECT_EQ(inbox.size(), static_cast<std::size_t>(kCount));
  inbox.close();
  EXPECT_FALSE(inbox.post(-1));
  // Closed: what was queued still arrives, then the end.
  EXPECT_EQ(runtime.block_on(read_all(inbox)), posted);
  EXPECT_EQ(inbox.try_next(), std::nullopt);
}

TEST(Inbox, CloseWakesAWaitingReader) {
  Runtime runtime(1);
  Inbox<int> inbox;
  std::promise<std::vector<int>> got;
  // The references are parameters and not captures: parameters are kept in the coroutine's frame,
  // while captures would die with the closure at the end of this statement.
  runtime.spawn([](Inbox<int>& in, std::promise<std::vector<int>>& out) -> Task<void> {
    out.set_value(co_await read_all(in));
  }(inbox, got));
  // A post reaches the reader that waits for it; the close ends its wait.
  inbox.post(7);
  inbox.close();
  EXPECT_EQ(got.get_future().get(), std::vector<int>{7});
}

TEST(Inbox, PostsFromManyThreadsAllArriveInEachThreadsOrder) {
  Runtime runtime(2);
  Inbox<int> inbox;
  constexpr int kThreads = 4;
  constexpr int kEach = 2000;
  std::promise<std::vector<int>> got;
  runtime.spawn([](Inbox<int>& in, std::promise<std::vector<int>>& out) -> Task<void> {
    out.set_value(co_await read_all(in));
  }(inbox, got));
  {
    // The jthreads join at the end of this block, so every post is made before the close that
    // follows. A later one would be refused and the count would fall short.
    std::vector<std::jthread> posters;
    for (int t = 0; t < kThreads; ++t) {
      posters.emplace_back([&inbox, t] {
        for (int i = 0; i < kEach; ++i)
          inbox.post(t * kEach + i);
      });
    }
  }
  inbox.close();
  const std::vector<int> all = got.get_future().get();
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
  // Thread t posts t * 2000 up to t * 2000 + 1999, so 4321 / 2000 = 2 names its poster. Starting
  // at -1 lets thread 0 begin with 0.
  std::vector<int> last(kThreads, -1);
  for (int value : all) {
    const int thread = value / kEach;
    EXPECT_GT(value, last[thread]);
    last[thread] = value;
  }
}

}  // namespace
}  // namespace vellora::async
