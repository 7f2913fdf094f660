/*
 * Drives run_capture_loop against a fake desktop whose screen hands out scripted pictures, and
 * checks the messages that reach the mailbox. Screen and loop read one manual clock, so tick times
 * and capture times can be compared exactly. The screen's on_next_frame hook runs inside a tick
 * before that tick's picture is taken, so a test can drain messages, change the screen or close
 * the receiver at a known tick. A test has to end its own loop, by closing the receiver or by a
 * change that stops the capture. Where the test blocks on the receiver, the loop gets its own
 * thread.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "base/async/time.hpp"
#include "platform/desktop/fake.hpp"
#include "wgc/display_capture.hpp"

namespace vellora::wgc {
namespace {

using capture::CapturedFrame;
using capture::CaptureMessage;
using platform::desktop::FakeDesktop;
using platform::desktop::FakeScreen;
using platform::desktop::monitor;

constexpr uint32_t kRed = 0xffff0000u;
constexpr uint32_t kBlue = 0xff0000ffu;

class CaptureLoop : public ::testing::Test {
 protected:
  CaptureLoop() {
    screen->now = [this] { return clock.now(); };
    // DP-2 is odd in both directions, so rounding to an even size shows in its width and its
    // height.
    screen->monitors = {monitor("DP-1", 0, 0, 64, 48, true), monitor("DP-2", 64, 0, 1365, 767)};
    screen->primary = "DP-1";
  }

  DisplayCapture open(std::optional<std::string> display = "DP-1") {
    return open_display_capture(desktop, display);
  }

  // Runs the loop on this thread; `each_tick(n)` runs inside tick n (from 1) as the consumer.
  void run(DisplayCapture& capture, std::function<void(int)> each_tick) {
    // The hook refers to locals of this call, so a later loop needs a hook of its own set first.
    // `each_tick` must bring the loop to an end, or this never returns.
    int tick = 0;
    screen->on_next_frame = [&] {
      ticks.push_back(clock.now());
      each_tick(++tick);
    };
    run_capture_loop(capture, cell, sender, clock);
  }

  // Takes what is waiting without blocking: it runs on the loop's own thread, where waiting for a
  // message would stop the sender too.
  void drain() {
    while (auto m = receiver.try_receive()) {
      got.push_back(std::move(*m));
    }
  }

  std::shared_ptr<FakeScreen> screen = std::make_shared<FakeScreen>();
  FakeDesktop desktop{screen};
  async::ManualClock clock;
  capture::FrameRateCell cell;
  // Must be declared before the two references below, which bind to its halves. Assigning a new
  // mailbox to it therefore changes what `sender` and `receiver` reach.
  std::pair<async::MailboxSender<CaptureMessage>, async::MailboxReceiver<CaptureMessage>> channel =
      async::mailbox<CaptureMessage>();
  async::MailboxSender<CaptureMessage>& sender = channel.first;
  async::MailboxReceiver<CaptureMessage>& receiver = channel.second;
  std::vector<capture::Instant> ticks;
  std::vector<CaptureMessage> got;
};

TEST_F(CaptureLoop, OpensByDeviceOrPrimaryAndMakesTheSizeEven) {
  DisplayCapture primary = open(std::nullopt);
  EXPECT_EQ(primary.display_name, "DP-1");
  EXPECT_EQ(primary.width, 64u);
  DisplayCapture odd = open("DP-2");
  // The item size stays as the monitor reported it, while the frame size is rounded down to even:
  // 1365x767 becomes 1364x766.
  EXPECT_EQ(odd.item_width, 1365);
  EXPECT_EQ(odd.item_height, 767);
  EXPECT_EQ(odd.width, 1364u);
  EXPECT_EQ(odd.height, 766u);
  EXPECT_EQ(odd.converters.adapter, "an unknown GPU");
  ASSERT_EQ(odd.converters.candidates.size(), 1u);
  EXPECT_FALSE(odd.converters.calibrating);
}

TEST_F(CaptureLoop, OpeningFailuresNameTheDisplay) {
  struct Case {
    std::vector<platform::desktop::MonitorEntry> monitors;
    std::optional<std::string> primary;
    std::optional<std::string> asked;
    std::string error;
  };
  // A width of 1 would round down to 0, so it is refused like a height of 0. The message gives the
  // size as reported, not as rounded.
  const std::vector<Case> cases{
      {{monitor("DP-1", 0, 0, 64, 48)}, "DP-1", "HDMI-1", "HDMI-1 isn't connected"},
      {{monitor("DP-1", 0, 0, 64, 48)},
       std::nullopt,
       std::nullopt,
       "the main display isn't connected"},
      {{monitor("DP-1", 0, 0, 1, 767)},
       "DP-1",
       std::nullopt,
       "DP-1 reported an unusable size 1x767"},
      {{monitor("DP-1", 0, 0, 640, 0)}, "DP-1", "DP-1", "DP-1 reported an unusable size 640x0"},
  };
  for (const Case& c : cases) {
    screen->monitors = c.monitors;
    screen->primary = c.primary;
    try {
      open(c.asked);
      ADD_FAILURE() << c.error;
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), c.error);
    }
  }
  // Checked after all the cases: each was refused before the screen was opened.
  EXPECT_EQ(screen->opened, 0);
}

TEST_F(CaptureLoop, PacesByTheCellTarget) {
  for (uint32_t target : {0u, 1u, 20u, 30u, 45u, 60u}) {
    cell.target = target;
    (void)clock.take_blocked_deadlines();
    // Each target needs a new mailbox, because the round before closed its receiver.
    auto [s, r] = async::mailbox<CaptureMessage>();
    screen->new_pictures = {kRed};
    DisplayCapture capture = open();
    int tick = 0;
    // The init-capture takes the receiver's address, so the lambda need not capture the structured
    // binding itself.
    screen->on_next_frame = [&, r = &r] {
      if (++tick == 6) {
        r->close();
      }
    };
    run_capture_loop(capture, cell, s, clock);
    const std::vector<async::TimePoint> sleeps = clock.take_blocked_deadlines();
    ASSERT_EQ(sleeps.size(), 5u) << target;  // the first tick is due at once
    // Five deadlines give four gaps, each one interval long; at 20 frames a second that is 50 ms.
    for (size_t i = 1; i < sleeps.size(); ++i) {
      EXPECT_EQ(sleeps[i] - sleeps[i - 1], capture::tick_interval(target)) << target;
    }
  }
  EXPECT_EQ(capture::tick_interval(1), std::chrono::seconds(1));
  // A second divided by 45 is 22,222,222.2 ns, cut to whole nanoseconds.
  EXPECT_EQ(capture::tick_interval(45), std::chrono::nanoseconds(22'222'222));
}

TEST_F(CaptureLoop, ALateTickRestartsTheRhythmWithoutABurst) {
  cell.target = 30;
  const auto interval = capture::tick_interval(30);
  screen->new_pictures = {kRed};
  DisplayCapture capture = open();
  const capture::Instant start = clock.now();
  run(capture, [&](int tick) {
    if (tick == 3) {
      clock.advance(interval * 7 / 2);  // a conversion far slower than the interval
    }
    if (tick == 6) {
      receiver.close();
    }
  });
  // Tick 3 starts at 2 intervals and takes 3.5, so tick 4, due at 3, runs at once at 5.5. Ticks 5
  // and 6 follow at 6.5 and 7.5, counted from the late tick. Keeping the old rhythm would have run
  // the ticks due at 4 and 5 straight after it.
  const std::vector<capture::Instant> expected{start,
                                               start + interval,
                                               start + 2 * interval,
                                               start + 2 * interval + interval * 7 / 2,
                                               start + 3 * interval + interval * 7 / 2,
                                               start + 4 * interval + interval * 7 / 2};
  EXPECT_EQ(ticks, expected);
}

TEST_F(CaptureLoop, StillScreenRepeatsTheLastPictureWithoutCaptureTime) {
  screen->new_pictures = {};
  DisplayCapture capture = open();
  run(capture, [&](int tick) {
    // Draining in every tick keeps the mailbox free; while a frame waits unread, later ones are
    // dropped. In tick n this collects what was sent up to tick n - 1.
    drain();
    if (tick == 2) {
      screen->new_pictures = {kRed};
    }
    if (tick == 4) {
      screen->new_pictures = {kBlue};
    }
    if (tick == 6) {
      receiver.close();
    }
  });
  // Nothing before the first picture; then one message a tick.
  ASSERT_EQ(got.size(), 4u);
  std::vector<bool> dated;
  for (const auto& m : got) {
    const auto& f = std::get<CapturedFrame>(m);
    EXPECT_EQ(f.width, 64u);
    EXPECT_EQ(f.height, 48u);
    EXPECT_EQ(f.colour_space, ColourSpace::bt601);
    EXPECT_EQ(f.pixels.size(), 64u * 48 * 3 / 2);
    dated.push_back(f.captured_at.has_value());
  }
  // Red arrives in tick 2 and repeats in tick 3, blue arrives in tick 4 and repeats in tick 5. A
  // repeat has no capture time, since nothing new was captured.
  EXPECT_EQ(dated, (std::vector<bool>{true, false, true, false}));
  EXPECT_EQ(std::get<CapturedFrame>(got[0]).captured_at, ticks[1]);
  EXPECT_EQ(std::get<CapturedFrame>(got[1]).pixels, std::get<CapturedFrame>(got[0]).pixels);
  EXPECT_NE(std::get<CapturedFrame>(got[2]).pixels, std::get<CapturedFrame>(got[0]).pixels);
}

// A picture that reports what changed is converted over the frame sent before it: where it
// reports nothing, the frame keeps what was there.
TEST_F(CaptureLoop, APictureThatReportsItsChangesIsConvertedOverTheFrameBefore) {
  screen->new_pictures = {kRed, kBlue, kBlue};
  const std::vector<PhysicalRect> top_rows{{0, 0, 64, 3}};
  // One entry for each picture: no report, so all of it is converted; a report that nothing
  // changed; and a report of rows 0 to 2.
  screen->reported_changes = {std::nullopt, std::vector<PhysicalRect>{}, top_rows};
  DisplayCapture capture = open();
  run(capture, [&](int tick) {
    drain();
    if (tick == 4) {
      receiver.close();
    }
  });
  ASSERT_EQ(got.size(), 3u);
  const auto& red = std::get<CapturedFrame>(got[0]).pixels;
  const auto& told_nothing = std::get<CapturedFrame>(got[1]).pixels;
  const auto& told_rows = std::get<CapturedFrame>(got[2]).pixels;
  // The second picture was blue, yet the frame stays red: the report decides what is converted,
  // not the pixels.
  EXPECT_EQ(told_nothing, red);
  EXPECT_TRUE(std::get<CapturedFrame>(got[1]).captured_at.has_value());  // still a new picture
  // The top four rows (two pairs) of luma, and the top two rows of each chroma plane, are blue.
  const size_t luma = 64 * 48;
  // Three reported rows grow to four because a chroma row covers two luma rows. Luma row 3 changes
  // and row 4 doesn't; in the chroma planes, 32 bytes a row, row 1 changes and row 2 doesn't. The
  // second chroma plane starts a quarter of the luma size after the first.
  auto differs = [&](size_t at) { return told_rows[at] != red[at]; };
  EXPECT_TRUE(differs(3 * 64) && !differs(4 * 64));
  EXPECT_TRUE(differs(luma + 32) && !differs(luma + 2 * 32));
  EXPECT_TRUE(differs(luma + luma / 4 + 32) && !differs(luma + luma / 4 + 2 * 32));
}

// Frames the stream gives back are written over, and what goes out is the same, frame by frame,
// as when every frame is a copy of its own: new pictures reporting a few rows, whole ones, and
// repeats of a still screen.
TEST_F(CaptureLoop, FramesGivenBackAreWrittenOverWithTheSamePicturesGoingOut) {
  auto pictures_sent = [&](bool give_back, size_t& reused) {
    // The run before closed its receiver, so this one starts with a new mailbox, which the
    // fixture's references follow.
    channel = async::mailbox<CaptureMessage>();
    got.clear();
    screen->new_pictures = {kRed, kBlue, kRed, kBlue, kRed};
    screen->reported_changes = {std::nullopt, std::vector<PhysicalRect>{{0, 0, 64, 3}},
                                std::vector<PhysicalRect>{{5, 9, 7, 4}}, std::nullopt,
                                std::vector<PhysicalRect>{{0, 40, 64, 8}}};
    DisplayCapture capture = open();
    std::vector<std::vector<uint8_t>> sent;
    // Addresses of the buffers given back. A frame that arrives in one of them erases it, and the
    // count erased is added to `reused`.
    std::set<const uint8_t*> given;
    run(capture, [&](int tick) {
      drain();
      for (auto& m : got) {
        auto& f = std::get<CapturedFrame>(m);
        // Copied before the buffer is given back, because its bytes are moved away and may be
        // written over by a later frame.
        sent.push_back(f.pixels);
        reused += given.erase(f.pixels.data());
        if (give_back) {
          given.insert(f.pixels.data());
          capture.returns->give_back(std::move(f.pixels), f.picture);
        }
      }
      got.clear();
      // Tick 9 drains the frame of tick 8 and then closes, which makes eight frames: five new
      // pictures and three repeats.
      if (tick == 9) {
        receiver.close();
      }
    });
    return sent;
  };
  size_t reused = 0;
  const auto copies = pictures_sent(false, reused);
  EXPECT_EQ(reused, 0u);
  const auto written_over = pictures_sent(true, reused);
  EXPECT_EQ(copies.size(), 8u);
  EXPECT_EQ(written_over, copies);
  // The first frame can't be a reused one, as nothing has been given back by then.
  EXPECT_GE(reused, 6u);
}

TEST_F(CaptureLoop, EndsWithTheLastMessageForResizeDisconnectAndFailure) {
  struct Case {
    const char* what;
    std::function<void()> change;
    std::optional<std::string> failure;  // none: Resized
  };
  const std::vector<Case> cases{
      {"narrower by one", [&] { screen->monitors[0].rect.w -= 1; }, std::nullopt},
      {"unplugged", [&] { screen->monitors.erase(screen->monitors.begin()); },
       "DP-1 was disconnected"},
      {"grab fails", [&] { screen->frame_error = "XShmGetImage failed: BadMatch"; },
       "capturing DP-1: XShmGetImage failed: BadMatch"},
  };
  for (const Case& c : cases) {
    // Every case changes the monitors or sets an error, so both are put back before the next one
    // opens.
    screen->monitors = {monitor("DP-1", 0, 0, 64, 48, true)};
    screen->frame_error.reset();
    screen->new_pictures = {kRed, kRed, kRed, kRed};
    got.clear();
    auto [s, r] = async::mailbox<CaptureMessage>();
    DisplayCapture capture = open();
    int tick = 0;
    screen->on_next_frame = [&] {
      // Tick 1 passes undisturbed, so the change meets a loop that is already running.
      if (++tick == 2) {
        c.change();
      }
    };
    // The thread owns the sender, so it goes away with the thread; the loop below reads until
    // receive() comes back empty.
    std::thread loop(
        [&, s = std::move(s)]() mutable { run_capture_loop(capture, cell, s, clock); });
    while (auto m = r.receive()) {
      got.push_back(std::move(*m));
    }
    // Joined before the first ASSERT: leaving the test with a joinable std::thread would call
    // std::terminate. The thread also uses locals of this round.
    loop.join();
    ASSERT_FALSE(got.empty()) << c.what;
    for (size_t i = 0; i + 1 < got.size(); ++i) {
      EXPECT_EQ(std::get<CapturedFrame>(got[i]).width, 64u) << c.what;
    }
    if (c.failure) {
      ASSERT_TRUE(std::holds_alternative<capture::Failed>(got.back())) << c.what;
      EXPECT_EQ(std::get<capture::Failed>(got.back()).error.text(), *c.failure);
    } else {
      EXPECT_TRUE(std::holds_alternative<capture::Resized>(got.back())) << c.what;
    }
  }
}

TEST_F(CaptureLoop, ASlowConsumerKeepsOneFrameAndTheFinalMessageWaitsForIt) {
  screen->new_pictures = {kRed, kBlue, kBlue, kBlue};
  DisplayCapture capture = open();
  // Atomic because the loop's thread counts while this thread polls.
  std::atomic<int> tick{0};
  screen->on_next_frame = [&] {
    if (++tick == 5) {
      screen->monitors[0].rect.h += 2;
    }
  };
  std::thread loop([&] { run_capture_loop(capture, cell, sender, clock); });
  // Nothing is read until tick 5, so the first frame waits in the mailbox while the other three
  // pictures come and go.
  while (tick < 5) {
    std::this_thread::yield();
  }
  auto first = receiver.receive();
  ASSERT_TRUE(first);
  const auto& frame = std::get<CapturedFrame>(*first);
  EXPECT_EQ(frame.pixels[0], 81);  // red in BT.601; every later picture was dropped
  auto last = receiver.receive();
  ASSERT_TRUE(last);
  EXPECT_TRUE(std::holds_alternative<capture::Resized>(*last));
  loop.join();
}

TEST_F(CaptureLoop, DroppedReceiverEndsTheLoopAtTheNextTickSilently) {
  screen->new_pictures = {kRed};
  DisplayCapture capture = open();
  run(capture, [&](int tick) {
    if (tick == 3) {
      receiver.close();
    }
  });
  // The close happens inside tick 3, and no fourth tick may reach the hook.
  EXPECT_EQ(ticks.size(), 3u);
}

TEST(CaptureTime, NeverLaterThanNowNorOlderThanASecond) {
  const capture::Instant now(std::chrono::hours(5));
  using std::chrono::milliseconds;
  // The result is held between one second before `now` and `now`: 20 ms ago is kept, 5 ms ahead
  // becomes `now`, and 1500 ms ago becomes 1000 ms ago.
  EXPECT_EQ(capture_time(now - milliseconds(20), now), now - milliseconds(20));
  EXPECT_EQ(capture_time(now + milliseconds(5), now), now);
  EXPECT_EQ(capture_time(now - milliseconds(1500), now), now - milliseconds(1000));
}

}  // namespace
}  // namespace vellora::wgc
