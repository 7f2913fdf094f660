/*
 * Runs the one-value and the bounded channel through sending, waiting, closing and dropping an
 * end. The test thread drives some operations itself with block_on, while those that have to wait
 * run as spawned tasks and hand their result back through a promise. Reading its future is what
 * joins the two sides, so a wake-up that never comes shows as a hang. The tasks hold references to
 * the test's channels and promises, which therefore have to outlive them.
 */
#include "async_support.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <map>
#include <string>
#include <vector>

namespace vellora::async {
namespace {

using namespace std::chrono_literals;
using testing::wait_until;

Task<void> receive_into(OneshotReceiver<std::string>& rx,
                        std::promise<std::optional<std::string>>& got) {
  got.set_value(co_await rx.receive());
}

TEST(Oneshot, DeliversOneValueAndReportsASenderDroppedUnsent) {
  // The answers hold whether or not the spawned task has parked yet; one thread and a yield
  // make parking the usual case.
  Runtime runtime(1);
  {
    auto [tx, rx] = oneshot<std::string>();
    EXPECT_TRUE(tx.send("room-1"));
    // The first send uses the sender up. "room-2" is refused, and the receiver gets "room-1" once
    // and then nothing.
    EXPECT_FALSE(tx.send("room-2"));
    EXPECT_EQ(runtime.block_on(rx.receive()), "room-1");
    EXPECT_EQ(runtime.block_on(rx.receive()), std::nullopt);
  }
  {
    // Dropped while the receiver waits.
    auto [tx, rx] = oneshot<std::string>();
    std::promise<std::optional<std::string>> got;
    runtime.spawn(receive_into(rx, got));
    runtime.block_on(testing::yield_now());
    { auto dropped = std::move(tx); }
    EXPECT_EQ(got.get_future().get(), std::nullopt);
  }
  {
    auto [tx, rx] = oneshot<std::string>();
    { auto dropped = std::move(rx); }
    EXPECT_FALSE(tx.send("nobody"));
  }
}

TEST(Channel, CapacityOneHoldsBackTheSecondSenderUntilAReceive) {
  Runtime runtime(2);
  ManualClock clock;
  Channel<int> channel(1);

  EXPECT_TRUE(channel.try_send(1));
  int second = 2;
  EXPECT_FALSE(channel.try_send(std::move(second)));
  // A refused try_send leaves its argument alone in spite of the std::move, so the caller can try
  // again with the same value.
  EXPECT_EQ(second, 2);

  // A send into the full channel waits: here it runs out of time and leaves nothing behind.
  std::promise<std::optional<bool>> timed;
  runtime.spawn(
      [](Channel<int>& ch, Clock& c, std::promise<std::optional<bool>>& out) -> Task<void> {
        // The optional keeps three outcomes apart: nullopt when time ran out, false when the
        // channel was closed, true when the value went in.
        out.set_value(co_await with_timeout(1s, ch.send(2), c));
      }(channel, clock, timed));
  // The clock may move only once the task sleeps on it. Advanced earlier, it would leave a timeout
  // that starts afterwards and never runs out.
  clock.wait_for_sleepers(1);
  clock.advance(1s);
  EXPECT_EQ(timed.get_future().get(), std::nullopt);
  EXPECT_EQ(channel.size(), 1u);

  std::promise<std::optional<bool>> parked;
  runtime.spawn(
      [](Channel<int>& ch, Clock& c, std::promise<std::optional<bool>>& out) -> Task<void> {
        out.set_value(co_await with_timeout(1s, ch.send(3), c));
      }(channel, clock, parked));
  clock.wait_for_sleepers(1);
  // Taking 1 frees the only place, which lets the waiting 3 in. The clock stands still here, so
  // the timeout can't be what ends that send.
  EXPECT_EQ(runtime.block_on(channel.receive()), 1);
  EXPECT_EQ(parked.get_future().get(), std::optional<bool>(true));
  EXPECT_EQ(runtime.block_on(channel.receive()), 3);
  EXPECT_EQ(channel.try_receive(), std::nullopt);
}

TEST(Channel, CloseEndsWaitsButBufferedValuesStillArrive) {
  // The answers hold whether or not the spawned task has parked yet; one thread and a yield
  // make parking the usual case.
  Runtime runtime(1);
  Channel<std::string> channel(1);
  std::promise<std::optional<std::string>> waiting_receive;
  runtime.spawn(
      [](Channel<std::string>& ch, std::promise<std::optional<std::string>>& out) -> Task<void> {
        out.set_value(co_await ch.receive());
      }(channel, waiting_receive));
  runtime.block_on(testing::yield_now());
  channel.close();
  EXPECT_EQ(waiting_receive.get_future().get(), std::nullopt);
  EXPECT_FALSE(runtime.block_on(channel.send("late")));

  Channel<std::string> buffered(1);
  ASSERT_TRUE(buffered.try_send("kept"));
  std::promise<bool> blocked_send;
  // Channel and promise are passed as parameters, which the coroutine keeps. Captures would be
  // gone with the temporary lambda at the end of this statement.
  runtime.spawn([](Channel<std::string>& ch, std::promise<bool>& out) -> Task<void> {
    out.set_value(co_await ch.send("blocked"));
  }(buffered, blocked_send));
  runtime.block_on(testing::yield_now());
  buffered.close();
  EXPECT_FALSE(blocked_send.get_future().get());
  // Closing fails the waiting send but keeps what was buffered: "kept" still arrives, "blocked"
  // never does.
  EXPECT_EQ(runtime.block_on(buffered.receive()), "kept");
  EXPECT_EQ(runtime.block_on(buffered.receive()), std::nullopt);

  EXPECT_THROW(Channel<int>(0), Error);
}

Task<void> send_run(Channel<std::pair<int, int>>& channel, int sender, int count,
                    std::latch& done) {
  for (int i = 0; i < count; ++i)
    co_await channel.send({sender, i});
  done.count_down();
}

TEST(Channel, SeveralSendersAcrossThreadsKeepEachOnesOrder) {
  constexpr int kSenders = 3;
  constexpr int kEach = 200;
  Runtime runtime(4);
  // With two places for 600 values, the senders have to wait for the receiver again and again.
  Channel<std::pair<int, int>> channel(2);
  std::latch done(kSenders);
  for (int s = 0; s < kSenders; ++s)
    runtime.spawn(send_run(channel, s, kEach, done));

  std::map<int, std::vector<int>> seen;
  // Receives exactly as many values as are sent. The channel is still open, so one receive more
  // would wait forever.
  for (int n = 0; n < kSenders * kEach; ++n) {
    auto item = runtime.block_on(channel.receive());
    ASSERT_TRUE(item);
    seen[item->first].push_back(item->second);
  }
  // Every sender must be through before the close, which would otherwise refuse a send.
  done.wait();
  channel.close();
  EXPECT_EQ(runtime.block_on(channel.receive()), std::nullopt);
  for (int s = 0; s < kSenders; ++s) {
    // Only the order within one sender is fixed; how the three mix is left open.
    ASSERT_EQ(seen[s].size(), static_cast<std::size_t>(kEach));
    for (int i = 0; i < kEach; ++i)
      ASSERT_EQ(seen[s][i], i) << "sender " << s;
  }
}

}  // namespace
}  // namespace vellora::async
