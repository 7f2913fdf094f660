/*
 * Runs run_mirror on a thread of its own, with pictures going in through a mailbox and events
 * coming out through a callback. The callback fills plain locals without a lock, so the tests read
 * them only after the join. The sender has to be reset before that, or the thread would keep
 * waiting and the join would hang.
 */
#include "mirror/mirror.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace vellora::mirror {
namespace {

TEST(Mirror, EncodesEachPictureSkipsBrokenOnesAndEndsWithTheStream) {
  auto [sender, receiver] = async::mailbox<MirrorPicture>();
  std::vector<MirrorEvent> events;
  std::thread mirror([&, r = std::move(receiver)]() mutable {
    run_mirror(r, [&](const MirrorEvent& e) { events.push_back(e); });
  });
  sender.send(MirrorPicture{std::vector<uint8_t>(32 * 18 * 4, 200), std::nullopt, 32, 18});
  sender.send(MirrorPicture{std::vector<uint8_t>(10, 0), "monitor:DP-1", 32, 18});  // too short
  sender.send(MirrorPicture{std::vector<uint8_t>(16 * 8 * 4, 10), "monitor:DP-2", 16, 8});
  sender.reset();
  mirror.join();  // the thread ends once the stream's senders are gone
  // A 32x18 picture needs 32 * 18 * 4 = 2304 bytes; the second has 10 and yields no event.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].screen, std::nullopt);
  EXPECT_EQ(events[0].image.rfind("data:image/jpeg;base64,/9j/", 0), 0u);
  EXPECT_EQ(events[1].screen, "monitor:DP-2");
  EXPECT_EQ(json::write(events[0]).rfind(R"({"screen":null,"image":"data:image/jpeg;base64,)", 0),
            0u);
}

TEST(Mirror, AFailingEmitDoesNotStopTheThread) {
  auto [sender, receiver] = async::mailbox<MirrorPicture>();
  int calls = 0;
  std::thread mirror([&, r = std::move(receiver)]() mutable {
    run_mirror(r, [&](const MirrorEvent&) {
      if (++calls == 1) {
        throw std::runtime_error("window gone");
      }
    });
  });
  sender.send(MirrorPicture{std::vector<uint8_t>(4 * 4 * 4, 1), std::nullopt, 4, 4});
  sender.send(MirrorPicture{std::vector<uint8_t>(4 * 4 * 4, 1), std::nullopt, 4, 4});
  sender.reset();
  mirror.join();
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace vellora::mirror
