#include "async_support.hpp"

#include <gtest/gtest.h>

#include <future>
#include <limits>
#include <vector>

namespace vellora::async {
namespace {

using namespace std::chrono_literals;
using testing::wait_until;

Task<void> sleep_then(Duration d, Clock& clock, std::promise<void>& woke) {
  co_await sleep_for(d, clock);
  woke.set_value();
}

// One task asleep on a manual clock for five seconds; `woken` is ready once it woke.
struct OneSleeper {
  OneSleeper() {
    runtime.spawn(sleep_then(5s, clock, woke));
    clock.wait_for_sleepers(1);
  }
  Runtime runtime{2};
  ManualClock clock;
  std::promise<void> woke;
  std::future<void> woken = woke.get_future();
};

TEST(ManualClock, SleeperWakesOnlyOnceItsDeadlinePasses) {
  OneSleeper s;
  s.clock.advance(4s);
  EXPECT_EQ(s.clock.sleepers(), 1u);
  s.clock.advance(1s);
  s.woken.wait();
  EXPECT_EQ(s.clock.sleepers(), 0u);
  // A deadline already reached does not wait at all.
  s.runtime.block_on(sleep_for(0s, s.clock));
  s.runtime.block_on(sleep_for(-3s, s.clock));
}

// A thread blocking on a manual clock is what would wait for the time to pass: the clock moves to
// its deadline, never back, waking the tasks it passes, and the test sees every deadline.
TEST(ManualClock, BlockingMovesTimeToTheDeadline) {
  OneSleeper s;
  const TimePoint start = s.clock.now();
  s.clock.block_until(start + 3s);
  EXPECT_EQ(s.clock.now(), start + 3s);
  EXPECT_EQ(s.clock.sleepers(), 1u);
  s.clock.block_until(start + 1s);  // already passed
  EXPECT_EQ(s.clock.now(), start + 3s);
  s.clock.block_until(start + 6s);
  s.woken.wait();
  EXPECT_EQ(s.clock.now(), start + 6s);
  EXPECT_EQ(s.clock.take_blocked_deadlines(),
            (std::vector<TimePoint>{start + 3s, start + 1s, start + 6s}));
  EXPECT_TRUE(s.clock.take_blocked_deadlines().empty());
}

// Outer optional: in time or not; inner: a value or a closed channel.
using Timed = std::optional<std::optional<int>>;

Task<void> sleep_and_note(Duration d, Clock& clock, Channel<int>& woke, int id) {
  co_await sleep_for(d, clock);
  co_await woke.send(id);
}

TEST(ManualClock, OneAdvanceWakesItsSleepersInDeadlineOrder) {
  // Sleepers on one strand resume in the order they were woken.
  Runtime runtime(2);
  ManualClock clock;
  Channel<int> woke(4);
  auto strand = runtime.strand();
  for (int seconds : {3, 1, 2}) {
    asio::co_spawn(strand, sleep_and_note(std::chrono::seconds(seconds), clock, woke, seconds),
                   asio::detached);
  }
  clock.wait_for_sleepers(3);
  clock.advance(10s);
  for (int expected : {1, 2, 3})
    EXPECT_EQ(runtime.block_on(woke.receive()), expected);
}

Task<void> receive_within(Duration limit, Channel<int>& channel, Clock& clock,
                          std::promise<Timed>& got) {
  got.set_value(co_await with_timeout(limit, channel.receive(), clock));
}

TEST(WithTimeout, AnswersTheResultInTimeOrNulloptAfterCancellingTheWait) {
  Runtime runtime(2);
  ManualClock clock;
  Channel<int> channel(4);

  std::promise<Timed> in_time;
  runtime.spawn(receive_within(3s, channel, clock, in_time));
  clock.wait_for_sleepers(1);
  ASSERT_TRUE(channel.try_send(7));
  EXPECT_EQ(in_time.get_future().get(), Timed(7));
  wait_until([&] { return clock.sleepers() == 0; });

  std::promise<Timed> too_late;
  runtime.spawn(receive_within(3s, channel, clock, too_late));
  clock.wait_for_sleepers(1);
  clock.advance(3s);
  EXPECT_EQ(too_late.get_future().get(), std::nullopt);
  // The abandoned receive left the channel: the next value is not swallowed by it.
  ASSERT_TRUE(channel.try_send(8));
  EXPECT_EQ(channel.try_receive(), 8);
}

Task<int> refuse() {
  co_await testing::yield_now();
  throw Error("the relay refused the broadcast");
}

Task<void> nothing() {
  co_return;
}

TEST(WithTimeout, PassesErrorsOnAndWorksOnTheSystemClock) {
  Runtime runtime(2);
  try {
    runtime.block_on(with_timeout(1h, refuse()));
    FAIL() << "the error was not passed on";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "the relay refused the broadcast");
  }

  Channel<int> silent(1);
  EXPECT_EQ(runtime.block_on(with_timeout(5ms, silent.receive())), std::nullopt);
  silent.close();
  EXPECT_EQ(runtime.block_on(with_timeout(1h, silent.receive())),
            Timed(std::in_place, std::nullopt));
  EXPECT_TRUE(runtime.block_on(with_timeout(Duration::max(), nothing())));
  EXPECT_TRUE(runtime.block_on(with_timeout(1h, sleep_for(1ms))));
  EXPECT_FALSE(runtime.block_on(with_timeout(1ms, sleep_for(1h))));
}

TEST(SaturatingAdd, StaysAtTheEndsOfTheRange) {
  const TimePoint near_end = TimePoint::max() - 1s;
  EXPECT_EQ(saturating_add(near_end, 2s), TimePoint::max());
  EXPECT_EQ(saturating_add(TimePoint{}, Duration::max()), TimePoint{} + Duration::max());
  EXPECT_EQ(saturating_add(TimePoint::min() + 1s, -2s), TimePoint::min());
  EXPECT_EQ(saturating_add(TimePoint{} + 1s, 2s), TimePoint{} + 3s);
}

}  // namespace
}  // namespace vellora::async
