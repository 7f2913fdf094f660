/*
 * Drives an event loop whose events are strings. Watched coroutines put words in through a post
 * handle and the owner takes them out one at a time with next(), which is also where a watcher's
 * unhandled failure surfaces. The helper coroutines yield after each post, so that several of them
 * can take turns on a runtime with a single thread. One test follows events and failures through
 * to join(), the other destroys the loop while a watcher still waits.
 */
#include "base/async/event_loop.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "async_support.hpp"
#include "base/async/notify.hpp"
#include "base/error.hpp"

namespace vellora::async {
namespace event_loop_test {

using Loop = EventLoop<std::string>;

Task<void> say(Loop::Post post, std::vector<std::string> words) {
  for (auto& word : words) {
    post(std::move(word));
    co_await testing::yield_now();
  }
}

// Posts before it throws, so the word is already queued when the failure reaches the loop.
Task<void> fail_after(Loop::Post post, std::string word, std::string why) {
  post(std::move(word));
  co_await testing::yield_now();
  throw Error(std::move(why));
}

// An exception_ptr can only be read by rethrowing it. The pointer must not be null, and anything
// not derived from std::exception would pass through the catch.
std::string text_of(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return error_text(e);
  }
}

TEST(EventLoop, WatchersEventsAndErrorsArriveInTheirTurn) {
  Runtime runtime(1);
  auto got = runtime.block_on([]() -> Task<std::vector<std::string>> {
    Loop loop(co_await asio::this_coro::executor);
    loop.watch(say(loop.post(), {"a", "b"}));
    // A failure with an event of its own is visited like any other event.
    loop.watch(fail_after(loop.post(), "c", "broke"),
               [](std::exception_ptr error) { return "failed: " + text_of(error); });
    std::vector<std::string> seen;
    while (seen.size() < 4)
      seen.push_back(*co_await loop.next());
    // One without is thrown by next(), after what was posted before it.
    loop.watch(fail_after(loop.post(), "d", "lost"));
    seen.push_back(*co_await loop.next());
    try {
      co_await loop.next();
      seen.push_back("no error");
    } catch (const Error& e) {
      seen.push_back("thrown: " + e.text());
    }
    co_await loop.join();
    co_return seen;
  }());
  // Two watchers filled the first four places and their interleaving is not fixed, so only those
  // are sorted. The last two stay as they came, because their order is under test.
  std::sort(got.begin(), got.begin() + 4);
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c", "failed: broke", "d", "thrown: lost"}));
}

TEST(EventLoop, DroppedItCancelsItsWatchersAndRefusesPosts) {
  Runtime runtime(1);
  auto unwound = std::make_shared<bool>(false);
  const bool refused = runtime.block_on([](std::shared_ptr<bool> flag) -> Task<bool> {
    std::optional<Loop::Post> kept;
    {
      Loop loop(co_await asio::this_coro::executor);
      kept = loop.post();
      loop.watch([](std::shared_ptr<bool> f) -> Task<void> {
        // Its destructor runs when the watcher's frame unwinds or is destroyed, which makes the
        // end of the watcher visible from outside.
        struct Guard {
          std::shared_ptr<bool> f;
          ~Guard() { *f = true; }
        } guard{std::move(f)};
        Notify never;
        co_await never.wait();
      }(flag));
      // Gives the watcher a turn to build its guard. A task that never started would leave the
      // flag false.
      co_await testing::yield_now();
    }
    // Bounded, so that a watcher that is not cancelled fails the expectation below instead of
    // hanging the test.
    for (int i = 0; i < 10 && !*flag; ++i)
      co_await testing::yield_now();
    co_return !(*kept)("late");
  }(unwound));
  EXPECT_TRUE(*unwound);
  EXPECT_TRUE(refused);
}

}  // namespace event_loop_test
}  // namespace vellora::async
