/*
 * Checks how locate_display finds the rectangle of a chosen display. It asks the desktop for the
 * device first and then turns to the shell's monitors, by name, by unique size or by the index in
 * the id; a record without an id means the shell's primary. The result is empty when nothing fits
 * or the shell fails, never a guess.
 */
#include "displays/locate.hpp"

#include <gtest/gtest.h>

#include "platform/desktop/fake.hpp"

namespace vellora::displays {
namespace {

using platform::desktop::FakeDesktop;
using platform::desktop::FakeScreen;
using platform::desktop::monitor;

class Shell final : public ShellMonitors {
 public:
  std::optional<ShellMonitor> primary_monitor;
  std::vector<ShellMonitor> monitors;
  bool fails = false;
  std::optional<ShellMonitor> primary() override {
    if (fails) {
      throw Error("no shell");
    }
    return primary_monitor;
  }
  std::vector<ShellMonitor> all() override {
    if (fails) {
      throw Error("no shell");
    }
    return monitors;
  }
};

// The size in the record stays zero, since locate_display takes the size to look for as separate
// arguments.
DisplayInfo display(std::optional<std::string> id, std::optional<std::string> device) {
  return DisplayInfo{"x", std::move(id), std::move(device), 0, 0, false};
}

TEST(LocateDisplay, CurrentDeviceIsPlacedByItsRectangleEvenLeftOfThePrimary) {
  auto screen = std::make_shared<FakeScreen>();
  screen->monitors = {monitor("DP-1", 0, 0, 1920, 1080),
                      monitor("HDMI-1", -1280, -200, 1280, 1024)};
  FakeDesktop desktop(screen);
  Shell shell;
  // With the shell failing, the rectangle can only come from the desktop. Its negative origin must
  // survive, as monitors may lie left of or above the primary.
  shell.fails = true;
  EXPECT_EQ(locate_display(desktop, shell, display("monitor:HDMI-1", "HDMI-1"), 0, 0),
            (DesktopRect{-1280, -200, 1280, 1024}));
}

TEST(LocateDisplay, FallsBackThroughTheShellsView) {
  FakeDesktop desktop(std::make_shared<FakeScreen>());  // the device is gone
  Shell shell;
  shell.primary_monitor = ShellMonitor{"DP-1", {0, 0, 1920, 1080}};
  shell.monitors = {ShellMonitor{"DP-1", {0, 0, 1920, 1080}},
                    ShellMonitor{std::nullopt, {1920, 0, 1920, 1080}},
                    ShellMonitor{"DP-3", {3840, 0, 1280, 1024}}};
  struct Case {
    const char* what;
    DisplayInfo display;
    uint32_t width, height;
    std::optional<DesktopRect> expected;
  };
  // "DP-3" is found by name although the size 1x1 fits nothing, so the name goes before the size.
  // "DP-9" is unknown: 1280x1024 fits one monitor and is accepted, while 1920x1080 fits two and
  // gives nothing. Indexes count from zero, so "display:1" is the unnamed second monitor and
  // "display:3" is just past the end. Text that is no valid index, or too large for one, also
  // gives nothing instead of the first monitor or an exception.
  const std::vector<Case> cases{
      {"main display", display(std::nullopt, std::nullopt), 0, 0, DesktopRect{0, 0, 1920, 1080}},
      {"shell name", display("monitor:DP-3", "DP-3"), 1, 1, DesktopRect{3840, 0, 1280, 1024}},
      {"unique size", display("monitor:DP-9", "DP-9"), 1280, 1024,
       DesktopRect{3840, 0, 1280, 1024}},
      {"two of that size", display("monitor:DP-9", "DP-9"), 1920, 1080, std::nullopt},
      {"index", display("display:1", std::nullopt), 1920, 1080, DesktopRect{1920, 0, 1920, 1080}},
      {"index with plus", display("display:+1", std::nullopt), 1920, 1080,
       DesktopRect{1920, 0, 1920, 1080}},
      {"index out of range", display("display:3", std::nullopt), 1920, 1080, std::nullopt},
      {"no number", display("display:", std::nullopt), 1920, 1080, std::nullopt},
      {"plus alone", display("display:+", std::nullopt), 1920, 1080, std::nullopt},
      {"minus", display("display:-1", std::nullopt), 1920, 1080, std::nullopt},
      {"letter", display("display:a", std::nullopt), 1920, 1080, std::nullopt},
      {"overflow", display("display:99999999999999999999", std::nullopt), 1920, 1080, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(locate_display(desktop, shell, c.display, c.width, c.height), c.expected) << c.what;
  }
}

TEST(LocateDisplay, ShellFailuresAreNone) {
  FakeDesktop desktop(std::make_shared<FakeScreen>());
  Shell shell;
  // Here the shell answers but has no primary; below it throws. Callers see the same empty result
  // in both cases.
  EXPECT_EQ(locate_display(desktop, shell, display(std::nullopt, std::nullopt), 0, 0),
            std::nullopt);
  shell.fails = true;
  EXPECT_EQ(locate_display(desktop, shell, display("display:0", std::nullopt), 0, 0), std::nullopt);
}

}  // namespace
}  // namespace vellora::displays
