// Against the virtual X server of the test session (scripts/lib/desktop-session).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/log.hpp"
#include "displays/display_info.hpp"
#include "gpu/converter.hpp"
#include "gpu/gpu_converters.hpp"
#include "platform/gl/egl.hpp"
#include "platform/vaproc/va.hpp"
#include "platform/x11/excluded_windows.hpp"
#include "platform/x11/x11_desktop.hpp"
#include "support/private_x_server.hpp"
#include "wgc/capture_thread.hpp"

// Last: Xlib defines macros such as None that clash with other headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vellora::platform::x11 {
namespace {

// The capture threads still running, after waiting up to five seconds for them to end.
int capture_threads_after_they_end() {
  auto count = [] {
    int n = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream comm(task.path() / "comm");
      std::string name;
      std::getline(comm, name);
      n += name == "vellora-wgc";
    }
    return n;
  };
  for (int i = 0; i < 500 && count() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return count();
}

class OnXServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new testing::PrivateXServer; }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    ASSERT_EQ(server_->failure(), "");
    if (!server_->running() || (display_ = XOpenDisplay(nullptr)) == nullptr) {
      GTEST_SKIP() << "no X server";
    }
    desktop_ = open_desktop();
    const auto monitors = desktop_->monitors();
    ASSERT_FALSE(monitors.empty());
    monitor_ = monitors.front();
  }
  void TearDown() override {
    for (auto w = windows_.rbegin(); w != windows_.rend(); ++w) {  // children first
      include_in_capture(*w);
      XDestroyWindow(display_, *w);
    }
    if (display_ != nullptr) {
      XCloseDisplay(display_);
    }
  }

  // A window of one colour that the window manager leaves where it is put.
  Window solid(int x, int y, unsigned w, unsigned h, unsigned long rgb, Window parent = None) {
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = rgb;
    const Window window = XCreateWindow(
        display_, parent == None ? DefaultRootWindow(display_) : parent, x, y, w, h, 0,
        CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(display_, window);
    XSync(display_, False);
    windows_.push_back(window);
    return window;
  }

  // The next picture that differs from "nothing changed", waiting for the server to settle.
  GrabbedFrame next(ScreenCapture& capture) {
    for (int i = 0; i < 200; ++i) {
      if (auto frame = capture.next_frame()) {
        return *frame;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "no new picture";
    return {};
  }

  static uint32_t pixel(const GrabbedFrame& f, int x, int y) {
    uint32_t p = 0;
    std::memcpy(&p, f.bgra + static_cast<size_t>(y) * f.stride + x * 4, 4);
    return p & 0xffffff;
  }

  static testing::PrivateXServer* server_;
  Display* display_ = nullptr;
  std::unique_ptr<Desktop> desktop_;
  MonitorEntry monitor_;
  std::vector<Window> windows_;
};

testing::PrivateXServer* OnXServer::server_ = nullptr;

TEST_F(OnXServer, ListsTheScreenAsThePrimaryDisplay) {
  const auto list = displays::list_displays(open_desktop).value();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].width, 1920u);
  EXPECT_EQ(list[0].height, 1080u);
  EXPECT_TRUE(list[0].primary);
  EXPECT_EQ(list[0].id, "monitor:" + *list[0].device);
  EXPECT_FALSE(list[0].name.empty());
}

TEST_F(OnXServer, NewPicturesComeOnlyWithChangesAndCarryThePointer) {
  XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, 1700, 900);
  XSync(display_, False);
  auto capture = desktop_->open_capture(monitor_);
  EXPECT_EQ(capture->width(), 1920);
  EXPECT_FALSE(capture->closed());
  next(*capture);
  // Each call asks the server for the pointer, a round trip after which every damage report sent
  // before it is queued; the second call therefore sees all that the server had to say.
  XSync(display_, False);
  EXPECT_FALSE(capture->next_frame().has_value());
  EXPECT_FALSE(capture->next_frame().has_value());  // nothing moved

  solid(100, 100, 300, 200, 0x3366cc);
  GrabbedFrame frame = next(*capture);
  EXPECT_EQ(pixel(frame, 250, 200), 0x3366ccu);

  // The pointer over a flat area leaves marks of its own image there.
  XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, 250, 200);
  XSync(display_, False);
  frame = next(*capture);
  int marked = 0;
  for (int y = 180; y < 220; ++y) {
    for (int x = 230; x < 270; ++x) {
      marked += pixel(frame, x, y) != 0x3366cc;
    }
  }
  EXPECT_GT(marked, 10);
}

TEST_F(OnXServer, OwnWindowsAreLeftOutOfThePicture) {
  XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, 1900, 1060);
  const unsigned long red = 0xdd2222;
  const unsigned long green = 0x22dd22;
  solid(100, 100, 300, 300, red);
  // Registered by its own id while a frame around it (as a window manager adds) is the
  // top-level window.
  const Window frame = solid(300, 300, 300, 200, green);
  const Window own = solid(10, 10, 280, 180, green, frame);
  auto capture = desktop_->open_capture(monitor_);

  auto count_green = [&](const GrabbedFrame& f) {
    int n = 0;
    for (int y = 0; y < 1080; y += 2) {
      for (int x = 0; x < 1920; x += 2) {
        n += pixel(f, x, y) == green;
      }
    }
    return n;
  };
  GrabbedFrame shown = next(*capture);
  ASSERT_GT(count_green(shown), 0);  // the test's window is really on screen

  exclude_from_capture(own);
  XClearArea(display_, own, 0, 0, 0, 0, True);  // any change makes a new picture
  XSync(display_, False);
  GrabbedFrame hidden = next(*capture);
  EXPECT_EQ(count_green(hidden), 0);
  EXPECT_EQ(pixel(hidden, 350, 350), red);  // what lies under it shows through
  EXPECT_EQ(pixel(hidden, 150, 150), red);
}

// What a picture reports as changed is what a frame is converted over the one before from: any
// pixel that changed outside it would stay stale in the stream.
TEST_F(OnXServer, ReportedChangesCoverEveryPixelThatChanged) {
  XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, 1000, 700);
  XSync(display_, False);
  auto capture = desktop_->open_capture(monitor_);
  GrabbedFrame shot = next(*capture);
  EXPECT_FALSE(shot.changed.has_value());  // the first picture is whole
  std::vector<uint32_t> before(1920 * 1080);
  auto keep = [&](const GrabbedFrame& f) {
    for (int y = 0; y < 1080; ++y) {
      for (int x = 0; x < 1920; ++x) {
        before[size_t(y) * 1920 + size_t(x)] = pixel(f, x, y);
      }
    }
  };
  keep(shot);
  int reported = 0;
  int pictures = 0;
  // Every picture the step brings, each against the one before.
  auto check = [&](const char* step) {
    XSync(display_, False);
    for (int quiet = 0; quiet < 3;) {
      std::optional<GrabbedFrame> f = capture->next_frame();
      if (!f) {
        ++quiet;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      ++pictures;
      if (f->changed) {
        ++reported;
        int missed = 0;
        for (int y = 0; y < 1080; ++y) {
          for (int x = 0; x < 1920; ++x) {
            if (pixel(*f, x, y) == before[size_t(y) * 1920 + size_t(x)]) {
              continue;
            }
            missed += std::none_of(f->changed->begin(), f->changed->end(),
                                   [&](const PhysicalRect& r) { return contains(r, x, y); });
          }
        }
        EXPECT_EQ(missed, 0) << step;
      }
      keep(*f);
    }
  };
  const Window window = solid(200, 150, 320, 240, 0x3366cc);
  check("a window appears");
  GC gc = XCreateGC(display_, DefaultRootWindow(display_), 0, nullptr);
  XSetForeground(display_, gc, 0xc0ffee);
  XFillRectangle(display_, DefaultRootWindow(display_), gc, 1500, 900, 100, 33);
  XFreeGC(display_, gc);
  check("drawing on the desktop");
  XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, 300, 250);
  check("the pointer moves over the window");
  XMoveWindow(display_, window, 700, 401);
  check("the window moves");
  exclude_from_capture(window);
  XClearArea(display_, window, 0, 0, 0, 0, True);
  check("the window is left out");
  XMoveWindow(display_, window, 60, 40);
  check("the left-out window moves");
  include_in_capture(window);
  XClearArea(display_, window, 0, 0, 0, 0, True);
  check("the window is shown again");
  XUnmapWindow(display_, window);
  XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, 1919, 1079);
  check("the window goes and the pointer reaches the corner");
  EXPECT_GE(pictures, 8);
  // Pictures a second apart are whole now and then; these come far faster.
  EXPECT_GE(reported, pictures - 2);
}

// The converter on a real picture of the screen: text, edges, flat areas and the pointer, every
// output checked against the textbook formula.
TEST_F(OnXServer, ScreenPictureConvertsWithinHalfAStepOfTheFormula) {
  const Window note = solid(40, 30, 500, 200, 0xf5f0e1);
  solid(600, 300, 300, 300, 0x1e3a8a);
  GC gc = XCreateGC(display_, note, 0, nullptr);
  XSetForeground(display_, gc, 0x202020);
  for (int line = 0; line < 8; ++line) {
    const std::string text = "The quick brown fox " + std::to_string(line * 1234567);
    XDrawString(display_, note, gc, 10, 20 + 22 * line, text.c_str(),
                static_cast<int>(text.size()));
  }
  XFreeGC(display_, gc);
  XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, 300, 100);
  XSync(display_, False);
  auto capture = desktop_->open_capture(monitor_);
  const GrabbedFrame shot = next(*capture);
  const uint32_t w = 1920;
  const uint32_t h = 1080;
  auto converter = gpu::make_cpu_converter(w, h);
  const auto frame = converter->convert({shot.bgra, shot.stride, w, h});
  const double kr = 0.2126, kb = 0.0722, kg = 1 - kr - kb;
  auto rgb = [&](uint32_t x, uint32_t y) {
    const uint32_t p = pixel(shot, static_cast<int>(x), static_cast<int>(y));
    return std::array<double, 3>{double((p >> 16) & 255), double((p >> 8) & 255), double(p & 255)};
  };
  auto luma = [&](const std::array<double, 3>& c) { return kr * c[0] + kg * c[1] + kb * c[2]; };
  double worst = 0;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const double expected = 16 + 219.0 / 255 * luma(rgb(x, y));
      worst = std::max(worst, std::abs(frame.pixels[y * w + x] - expected));
    }
  }
  const uint8_t* u = frame.pixels.data() + w * h;
  const uint8_t* v = u + w * h / 4;
  for (uint32_t y = 0; y < h / 2; ++y) {
    for (uint32_t x = 0; x < w / 2; ++x) {
      std::array<double, 3> mean{};
      for (auto [dx, dy] : {std::pair{0u, 0u}, {1u, 0u}, {0u, 1u}, {1u, 1u}}) {
        const auto c = rgb(2 * x + dx, 2 * y + dy);
        for (int i = 0; i < 3; ++i) {
          mean[i] += c[i] / 4;
        }
      }
      const double l = luma(mean);
      worst = std::max(
          worst, std::abs(u[y * w / 2 + x] - (128 + 224.0 / 255 * (mean[2] - l) / (2 * (1 - kb)))));
      worst = std::max(
          worst, std::abs(v[y * w / 2 + x] - (128 + 224.0 / 255 * (mean[0] - l) / (2 * (1 - kr)))));
    }
  }
  EXPECT_LE(worst, 0.52);
}

TEST_F(OnXServer, CaptureThreadDeliversEvenI420FramesDatedOnlyWhenNew) {
  XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, 10, 10);
  XSync(display_, False);
  auto cell = std::make_shared<capture::FrameRateCell>();
  cell->target = 60;
  wgc::CaptureSetup setup;
  setup.desktop = open_desktop;
  auto started = wgc::start_capture_thread(std::nullopt, cell, setup);
  EXPECT_EQ(started.width, 1920u);
  EXPECT_EQ(started.height, 1080u);
  int dated = 0;
  int repeated = 0;
  for (int i = 0; i < 8; ++i) {
    auto m =
        started.frames.receive_until(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    ASSERT_TRUE(m);
    const auto& frame = std::get<capture::CapturedFrame>(*m);
    ASSERT_EQ(frame.width, 1920u);
    ASSERT_EQ(frame.height, 1080u);
    ASSERT_EQ(frame.colour_space, ColourSpace::bt709);
    ASSERT_EQ(frame.pixels.size(), 1920u * 1080 * 3 / 2);
    (frame.captured_at ? dated : repeated)++;
    if (i == 0) {
      EXPECT_TRUE(frame.captured_at.has_value());
    }
  }
  EXPECT_GT(repeated, 0);  // a still screen repeats its picture without a capture time

  // Dropping the receiver ends the thread, which lets go of the display server.
  started.frames.close();
  EXPECT_EQ(capture_threads_after_they_end(), 0);
}

// With the machine's GPU converters (the shader converter on llvmpipe where there is no GPU),
// a capture calibrates on its first new pictures, logs the figures and chooses.
TEST_F(OnXServer, CaptureCalibratesItsConvertersOnNewPictures) {
  setenv("SPDLOG_LEVEL", "info", 1);
  log::install_once();
  auto cell = std::make_shared<capture::FrameRateCell>();
  cell->target = 30;
  wgc::CaptureSetup setup;
  setup.desktop = open_desktop;
  setup.gpu =
      gpu::gpu_converters({gl::adapter_name, gl::open_device, vaproc::open_va_video_processor});
  ::testing::internal::CaptureStdout();
  auto started = wgc::start_capture_thread(std::nullopt, cell, setup);
  const Window changing = solid(100, 100, 300, 200, 0x000000);
  int dated = 0;
  bool ended = false;
  for (int i = 0; i < 200 && dated < 7 && !ended; ++i) {
    XSetWindowBackground(display_, changing, static_cast<unsigned long>(0x203040 * (i + 1)));
    XClearWindow(display_, changing);
    XSync(display_, False);
    auto m =
        started.frames.receive_until(std::chrono::steady_clock::now() + std::chrono::seconds(20));
    const auto* frame = m ? std::get_if<capture::CapturedFrame>(&*m) : nullptr;
    ended = frame == nullptr;
    dated += frame != nullptr && frame->captured_at.has_value();
  }
  started.frames.close();
  const int left = capture_threads_after_they_end();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(ended) << out;
  EXPECT_EQ(left, 0);
  EXPECT_GE(dated, 7);
  EXPECT_THAT(out, ::testing::HasSubstr("colour conversion chosen adapter=" + gl::adapter_name()));
  EXPECT_THAT(out, ::testing::ContainsRegex("measured=cpu [0-9.]+(ms|µs), shader [0-9.]+(ms|s)"));
  if (!std::filesystem::exists("/dev/dri")) {
    EXPECT_THAT(out, ::testing::HasSubstr("no video-processor colour conversion"));
    EXPECT_THAT(out, ::testing::HasSubstr("error=no video device"));
  }
}

}  // namespace
}  // namespace vellora::platform::x11
