// The program's windows and the screen capture on a virtual X server of the test's own: the
// live panel and a pointer sheet, shown in a colour nothing else on the screen has, are in no
// captured picture.
#include "main/own_windows.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <thread>
#include <vector>

#include "config/context.hpp"
#include "overlay/pointer_sheets.hpp"
#include "platform/shell/gtk_shell.hpp"
#include "platform/x11/excluded_windows.hpp"
#include "platform/x11/x11_desktop.hpp"
#include "support/eventually.hpp"
#include "support/private_x_server.hpp"
#include "windows/windows.hpp"

namespace vellora::program {
namespace {

using vellora::testing::eventually;

// Magenta marks the program's own windows: whatever window shows this page can be found by
// counting pixels.
constexpr std::string_view kPage =
    R"(<!doctype html><html><body style="margin:0;background:#ff00ff"></body></html>)";

// Brotli takes the buffer's capacity in size and writes the used length back. The buffer starts at
// the largest size the output can need and is cut to the real one afterwards.
std::vector<std::uint8_t> compressed(std::string_view bytes) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()));
  std::size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                        bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                        out.data());
  out.resize(size);
  return out;
}

// Leaves some room around pure magenta, 255 0 255. Green must be low as well, otherwise white
// would count.
bool magenta(const std::uint8_t* bgra) {
  return bgra[2] > 200 && bgra[1] < 60 && bgra[0] > 200;
}

// The stride is in bytes and may be larger than four times the width, so rows are stepped by it
// and not by the width.
std::size_t count_magenta(const std::uint8_t* bgra, std::uint32_t stride, std::int32_t width,
                          std::int32_t height) {
  std::size_t n = 0;
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x)
      n += magenta(bgra + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4);
  }
  return n;
}

// Runs on the worker thread. The capture is opened before the panel exists, so the panel has to be
// left out of a capture that is already running.
void check_panel_left_out(platform::shell::Shell& s) {
  auto desktop = platform::x11::open_desktop();
  const auto monitors = desktop->monitors();
  ASSERT_FALSE(monitors.empty());
  const auto& monitor = monitors.front();
  auto capture = desktop->open_capture(monitor);
  // Counted before the panel opens, so that the later checks can tell its entry from the main
  // window's.
  const std::size_t before = platform::x11::excluded_windows().size();
  EXPECT_EQ(before, 1u) << "the main window";

  windows::open_live_panel(s);
  auto panel = s.window("panel");
  ASSERT_TRUE(panel);
  // The panel must be on the list as soon as the call returns; waiting here would allow a moment
  // in which it could be captured.
  EXPECT_EQ(platform::x11::excluded_windows().size(), before + 1);
  // The panel is really on the screen...
  ASSERT_TRUE(eventually([&] {
    const auto shown = desktop->grab(monitor);
    return count_magenta(shown.bgra.data(), shown.width * 4, static_cast<std::int32_t>(shown.width),
                         static_cast<std::int32_t>(shown.height)) > 1000;
  })) << "the panel never showed";
  // ...and in none of the captured pictures.
  std::size_t pictures = 0;
  // Twenty tries with 20 ms between them, about 400 ms in all. A try may yield no frame, so the
  // frames are counted and at least one is required below.
  for (int i = 0; i < 20; ++i) {
    if (auto frame = capture->next_frame()) {
      ++pictures;
      EXPECT_EQ(count_magenta(frame->bgra, frame->stride, frame->width, frame->height), 0u);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GT(pictures, 0u);

  panel->close();
  // The entry may go a little after the close, hence the wait for the old count.
  EXPECT_TRUE(eventually([&] { return platform::x11::excluded_windows().size() == before; }));
}

// The same course as for the panel, with a sheet that covers the whole monitor. It also runs on
// the worker thread, with the capture opened first.
void check_sheet_left_out(platform::shell::Shell& s) {
  auto desktop = platform::x11::open_desktop();
  const auto monitors = desktop->monitors();
  ASSERT_FALSE(monitors.empty());
  const auto& monitor = monitors.front();
  auto capture = desktop->open_capture(monitor);
  const std::size_t before = platform::x11::excluded_windows().size();

  displays::DisplayInfo display{
      .name = "Test display", .width = monitor.width, .height = monitor.height, .primary = true};
  // The monitor's place and size on the desktop. The callback below answers it for whatever
  // display it is asked about, so the sheet lands on the captured monitor.
  const displays::DesktopRect rect{
      static_cast<double>(monitor.rect.x), static_cast<double>(monitor.rect.y),
      static_cast<double>(monitor.width), static_cast<double>(monitor.height)};
  overlay::open_pointer_sheet(
      s, "e2e/s.hang", 0, display,
      [&](const displays::DisplayInfo&, uint32_t, uint32_t) { return std::optional(rect); });
  ASSERT_TRUE(s.window("overlay-0")) << "the sheet opened";
  EXPECT_EQ(platform::x11::excluded_windows().size(), before + 1);
  // The sheet covers the display on the screen...
  const std::size_t area = std::size_t{monitor.width} * monitor.height;
  // A sheet over the whole display should turn nearly all of it magenta; half leaves room for a
  // slow first paint. At 1280 by 720 that is more than 460800 pixels.
  ASSERT_TRUE(eventually([&] {
    const auto shown = desktop->grab(monitor);
    return count_magenta(shown.bgra.data(), shown.width * 4, static_cast<std::int32_t>(shown.width),
                         static_cast<std::int32_t>(shown.height)) > area / 2;
  })) << "the sheet never showed";
  // ...and is in none of the captured pictures.
  std::size_t pictures = 0;
  for (int i = 0; i < 20; ++i) {
    if (auto frame = capture->next_frame()) {
      ++pictures;
      EXPECT_EQ(count_magenta(frame->bgra, frame->stride, frame->width, frame->height), 0u);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GT(pictures, 0u);

  overlay::close_pointer_sheets(s);
  // The window is gone from the shell at once, while its entry in the excluded list may take a
  // moment longer.
  EXPECT_FALSE(s.window("overlay-0"));
  EXPECT_TRUE(eventually([&] { return platform::x11::excluded_windows().size() == before; }));
}

// Runs `check` on a worker beside a desktop shell on a private X server.
void with_desktop_shell(void (*check)(platform::shell::Shell&)) {
  // Declared first and so destroyed last: the shell made below goes away while its X server still
  // runs.
  const vellora::testing::PrivateXServer server;
  // A server that failed to start is an error, while one that is not running without a stated
  // failure skips the test.
  ASSERT_EQ(server.failure(), "");
  if (!server.running())
    GTEST_SKIP() << "no X server";
  const auto page = compressed(kPage);
  const config::Asset assets[] = {{"/index.html", page}};
  const auto context = config::generated_context(config::AssetTable(assets));
  auto desktop =
      platform::shell::make_gtk_shell({.own_windows = own_windows_left_out_of_capture()});
  std::thread worker;
  // Holds this thread until the shell exits. The check sleeps and polls for windows to appear, so
  // it gets a thread of its own and the callback returns at once.
  const int code = desktop->run(context, [&](platform::shell::Shell& s) {
    worker = std::thread([&s, check] {
      check(s);
      s.exit(0);  // also after a failed check, so that the test ends
    });
  });
  // The worker uses the shell by reference, so it is joined before the shell can go out of scope.
  worker.join();
  EXPECT_EQ(code, 0);
  // Exiting must also empty the excluded list, the main window's entry included.
  EXPECT_TRUE(platform::x11::excluded_windows().empty()) << "every window is gone";
}

TEST(OwnWindows, APointerSheetIsInNoCapturedPicture) {
  with_desktop_shell(check_sheet_left_out);
}

// Takes the same steps as with_desktop_shell, written out here with a direct call to
// check_panel_left_out. It has its own X server, so no window of the other test is on the screen.
TEST(OwnWindows, ThePanelIsInNoCapturedPicture) {
  const vellora::testing::PrivateXServer server;
  ASSERT_EQ(server.failure(), "");
  if (!server.running())
    GTEST_SKIP() << "no X server";
  const auto page = compressed(kPage);
  const config::Asset assets[] = {{"/index.html", page}};
  const auto context = config::generated_context(config::AssetTable(assets));
  auto desktop =
      platform::shell::make_gtk_shell({.own_windows = own_windows_left_out_of_capture()});
  std::thread worker;
  const int code = desktop->run(context, [&](platform::shell::Shell& s) {
    worker = std::thread([&s] {
      check_panel_left_out(s);
      s.exit(0);  // also after a failed check, so that the test ends
    });
  });
  worker.join();
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(platform::x11::excluded_windows().empty()) << "every window is gone";
}

}  // namespace
}  // namespace vellora::program
