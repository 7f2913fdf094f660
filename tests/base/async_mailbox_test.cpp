/*
 * Passes messages through a mailbox with a single place, from blocking threads and from a
 * coroutine, and checks how each side learns that the other has gone. Copies of the sender keep
 * the mailbox open, so a test that expects the end has to let go of each copy first.
 */
#include "base/async/mailbox.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "base/async/runtime.hpp"

namespace vellora::async {
namespace {

TEST(Mailbox, OnePlaceTrySendDropsWhenTakenSendWaitsForIt) {
  auto [sender, receiver] = mailbox<int>();
  EXPECT_EQ(sender.try_send(1), TrySend::sent);
  EXPECT_EQ(sender.try_send(2), TrySend::full);
  // The thread works on its own copy of the sender. Whether its send starts before or after the
  // first receive, 3 can only come after 1.
  std::thread last([s = sender]() mutable { EXPECT_TRUE(s.send(3)); });
  EXPECT_EQ(receiver.receive(), 1);
  EXPECT_EQ(receiver.receive(), 3);
  last.join();
  // The thread's copy went with the thread, so this is the last sender; if one were left, the
  // receive below would keep waiting.
  sender.reset();
  EXPECT_EQ(receiver.receive(), std::nullopt);  // every sender gone
}

TEST(Mailbox, DroppingTheReceiverClosesItAndReleasesAWaitingSend) {
  auto [sender, receiver] = mailbox<int>();
  ASSERT_EQ(sender.try_send(1), TrySend::sent);
  // Nobody takes the 1, so this send fails whether it was already waiting at the close or starts
  // after it.
  std::thread waiting([s = sender]() mutable { EXPECT_FALSE(s.send(2)); });
  receiver.close();
  waiting.join();
  EXPECT_TRUE(sender.is_closed());
  EXPECT_EQ(sender.try_send(3), TrySend::closed);
}

TEST(Mailbox, MessageWaitingWhenTheSendersGoIsStillDelivered) {
  auto [sender, receiver] = mailbox<std::string>();
  sender.try_send("last");
  sender.reset();
  EXPECT_FALSE(receiver.finished());
  // The deadline has already come, so only a message that is waiting now can be returned.
  EXPECT_EQ(receiver.receive_until(std::chrono::steady_clock::now()), "last");
  EXPECT_TRUE(receiver.finished());
}

TEST(Mailbox, ATaskAwaitsMessagesFromAPlainThreadAndTheEnd) {
  auto [sender, receiver] = mailbox<int>();
  async::Runtime runtime(1, "test-rt");
  // Moved rather than copied: the thread becomes the only owner, and its end is what ends the
  // reading loop.
  std::thread producer([s = std::move(sender)]() mutable {
    for (int i = 1; i <= 3; ++i) {
      EXPECT_TRUE(s.send(i));  // waits for the place each time
    }
  });
  const auto got = runtime.block_on([&]() -> async::Task<std::vector<int>> {
    std::vector<int> out;
    while (auto m = co_await receiver.next()) {
      out.push_back(*m);
    }
    co_return out;
  }());
  producer.join();
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace vellora::async
