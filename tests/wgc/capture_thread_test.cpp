/*
 * Starts the capture on a real thread, through both the blocking and the awaited entry point, with
 * a fake desktop supplied by the setup. The caller first gets the frame size or the opening error,
 * and then reads frames from the receiver it was handed. Closing that receiver is what lets the
 * thread finish and release the screen.
 */
#include "wgc/capture_thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <thread>

#include "base/async/runtime.hpp"
#include "platform/desktop/fake.hpp"

namespace vellora::wgc {
namespace {

using platform::desktop::FakeDesktop;
using platform::desktop::FakeScreen;
using platform::desktop::monitor;

// The factory shares ownership of the screen, so a test can still read its counters after the
// desktop made from it is gone.
CaptureSetup fake_setup(std::shared_ptr<FakeScreen> screen) {
  CaptureSetup setup;
  setup.desktop = [screen] { return std::make_unique<FakeDesktop>(screen); };
  return setup;
}

TEST(CaptureThread, ReportsTheEvenSizeRunsNamedAndReleasesWhenDropped) {
  auto screen = std::make_shared<FakeScreen>();
  screen->monitors = {monitor("DP-1", 0, 0, 1365, 767, true)};
  screen->primary = "DP-1";
  screen->new_pictures = {0xff808080u};
  std::string name;
  std::mutex name_mutex;
  screen->on_next_frame = [&] {
    // Linux thread names take at most 16 bytes with the terminating zero, and pthread_getname_np
    // fails on a smaller buffer.
    char buffer[16] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    std::lock_guard lock(name_mutex);
    name = buffer;
  };
  auto cell = std::make_shared<capture::FrameRateCell>();
  cell->target = 60;
  auto started = start_capture_thread(std::nullopt, cell, fake_setup(screen));
  EXPECT_EQ(started.width, 1364u);
  EXPECT_EQ(started.height, 766u);
  auto message = started.frames.receive();
  ASSERT_TRUE(message);
  const auto& frame = std::get<capture::CapturedFrame>(*message);
  EXPECT_EQ(frame.width, 1364u);
  EXPECT_EQ(frame.height, 766u);
  EXPECT_EQ(frame.colour_space, ColourSpace::bt709);
  EXPECT_TRUE(frame.captured_at.has_value());
  {
    // The hook runs before a frame is sent, so the name is set once the first message is here. The
    // lock is needed because the thread may be in a later tick.
    std::lock_guard lock(name_mutex);
    EXPECT_EQ(name, "vellora-wgc");
  }
  started.frames.close();
  // Waits up to five seconds, 500 times 10 ms, for the thread to let go of the screen. Its hook
  // uses locals of this test, so the thread must be done with them before they are destroyed.
  for (int i = 0; i < 500 && screen->released == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(screen->released, 1);
}

TEST(CaptureThread, OpeningErrorsReachTheCallerUnchanged) {
  auto screen = std::make_shared<FakeScreen>();
  screen->monitors = {monitor("DP-1", 0, 0, 64, 48, true)};
  try {
    start_capture_thread("HDMI-2", std::make_shared<capture::FrameRateCell>(), fake_setup(screen));
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "HDMI-2 isn't connected");
  }
  CaptureSetup unreachable;
  // The return type is spelled out because a body that only throws would deduce void, which the
  // factory type can't accept.
  unreachable.desktop = []() -> std::unique_ptr<platform::desktop::Desktop> {
    throw Error("couldn't open the X display");
  };
  try {
    start_capture_thread(std::nullopt, std::make_shared<capture::FrameRateCell>(), unreachable);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "couldn't open the X display");
  }
}

TEST(CaptureThread, ATaskAwaitsTheReportAndTheFrames) {
  auto screen = std::make_shared<FakeScreen>();
  screen->monitors = {monitor("DP-1", 0, 0, 640, 480, true)};
  screen->primary = "DP-1";
  screen->new_pictures = {0xff000000u};
  async::Runtime runtime(1, "test-rt");
  auto cell = std::make_shared<capture::FrameRateCell>();
  // The coroutine reaches its captures through the lambda object, which lives until block_on
  // returns. Keeping the task beyond this expression would leave those captures dangling.
  const auto frame = runtime.block_on([&]() -> async::Task<capture::CapturedFrame> {
    auto started = co_await start_capture("DP-1", cell, fake_setup(screen));
    EXPECT_EQ(started.width, 640u);
    auto message = co_await started.frames.next();
    EXPECT_TRUE(message.has_value());
    co_return std::get<capture::CapturedFrame>(std::move(*message));
  }());
  EXPECT_EQ(frame.height, 480u);
  EXPECT_EQ(frame.pixels[0], 16);  // black
  // An opening error passes through the awaited task and is thrown again out of block_on.
  EXPECT_THROW(runtime.block_on(start_capture("DP-7", cell, fake_setup(screen))), Error);
}

}  // namespace
}  // namespace vellora::wgc
