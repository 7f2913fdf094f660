// The pointer sheets on the headless shell: each opens over its display with the sheet's page and
// settings, replaces an older sheet of its screen, and goes without taking other windows along;
// every failure is swallowed.
#include "overlay/pointer_sheets.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/log.hpp"
#include "platform/shell/fake_shell.hpp"

namespace vellora::overlay {
namespace {

TEST(PointerSheetPage, TheBroadcastNameIsFormEncoded) {
  EXPECT_EQ(pointer_sheet_page("e2e/s.hang"), "index.html?overlay=e2e%2Fs.hang");
  // The space becomes a plus, so a real plus must be escaped as %2B; é is escaped byte by byte
  // from its UTF-8 form, C3 A9.
  EXPECT_EQ(pointer_sheet_page("a b*c-d_e~f+é"), "index.html?overlay=a+b*c-d_e%7Ef%2B%C3%A9");
}

TEST(PointerSheetPlacement, RoundsHalvesAwayFromZeroAndHoldsTheLimits) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    displays::DesktopRect rect;
    PhysicalRect placed;
  };
  // The second row rounds -1920.5 to -1921 and 10.5 to 11, while 719.4 goes down to 719. The third
  // turns NaN into 0, holds 1e12 at the int32 maximum and raises a negative width to 0.
  for (const Row& row : {
           Row{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}},
           Row{{-1920.5, 10.5, 1279.5, 719.4}, {-1921, 11, 1280, 719}},
           Row{{nan, 1e12, -5, nan}, {0, std::numeric_limits<int32_t>::max(), 0, 0}},
       }) {
    EXPECT_EQ(sheet_placement(row.rect), row.placed) << row.rect.x << "," << row.rect.y;
  }
}

class PointerSheets : public ::testing::Test {
 protected:
  PointerSheets() { log::install_once(); }

  // Stands in for the monitor lookup and gives the same answer whatever it is asked; nullopt means
  // that no monitor matches.
  LocateDisplay locate_at(std::optional<displays::DesktopRect> rect) {
    return [rect](const displays::DisplayInfo&, uint32_t, uint32_t) { return rect; };
  }

  platform::shell::FakeShell shell;
  displays::DisplayInfo display{
      .name = "Right", .id = "monitor:R", .device = "R", .width = 1280, .height = 720};
};

TEST_F(PointerSheets, ASheetOpensOverItsDisplayAndReplacesAnOlderOne) {
  // Both rounds use index 1 and so the same label, which makes the second one replace the first.
  for (int round = 0; round < 2; ++round) {
    open_pointer_sheet(shell, "e2e/s-2.hang", 1, display, locate_at({{1920, 0, 1280, 720}}));
    auto sheet = shell.fake_window("overlay-1");
    ASSERT_TRUE(sheet);
    const auto& o = sheet->options();
    EXPECT_EQ(o.page, "index.html?overlay=e2e%2Fs-2.hang");
    EXPECT_EQ(o.title, "Vellora pointers");
    EXPECT_TRUE(o.exclude_from_capture && o.always_on_top && o.transparent && o.skip_taskbar);
    EXPECT_FALSE(o.visible || o.resizable || o.decorated || o.focus_when_shown);
    EXPECT_TRUE(o.ignore_cursor_events && o.needs_compositor);
    // The window is created hidden and shown last, once it is placed and sized. In the second
    // round the list again holds a single run of these calls, so the sheet is a new window and not
    // the old one moved.
    EXPECT_EQ(sheet->operations(), (std::vector<std::string>{"set_position 1920,0", "scale_factor",
                                                             "set_size 1280x720", "show"}));
    EXPECT_TRUE(sheet->is_visible());
  }
  EXPECT_EQ(shell.window_labels().size(), 1u) << "replaced, not doubled";
}

TEST_F(PointerSheets, FailuresLeaveNoSheetAndNeverReachTheCaller) {
  // No monitor for the display.
  open_pointer_sheet(shell, "b", 0, display, locate_at(std::nullopt));
  EXPECT_FALSE(shell.window("overlay-0"));
  // An old sheet that cannot be taken down stays, and no new one is made.
  open_pointer_sheet(shell, "b", 0, display, locate_at({{0, 0, 10, 10}}));
  auto old = shell.fake_window("overlay-0");
  // Makes the old sheet's next operation fail, which here is the attempt to take it down.
  old->fail_next("the window is busy");
  open_pointer_sheet(shell, "b", 0, display, locate_at({{0, 0, 20, 20}}));
  // Compares the window itself, because a replacement would carry the same label.
  EXPECT_EQ(shell.fake_window("overlay-0"), old);
}

TEST_F(PointerSheets, TakingDownTouchesOnlyPointerSheets) {
  platform::shell::WindowOptions plain;
  plain.label = "overlay";
  shell.create_window(plain);
  for (uint64_t i : {0u, 2u})
    open_pointer_sheet(shell, "b", i, display, locate_at({{0, 0, 10, 10}}));
  // Has the prefix of a sheet but no index. It goes with the sheets below, while "overlay",
  // without the dash, stays: closing them all goes by the prefix.
  plain.label = "overlay-";
  shell.create_window(plain);

  close_pointer_sheet(shell, 1);  // none: nothing happens
  close_pointer_sheet(shell, 2);
  EXPECT_FALSE(shell.window("overlay-2"));
  EXPECT_TRUE(shell.window("overlay-0"));
  close_pointer_sheets(shell);
  auto labels = shell.window_labels();
  EXPECT_EQ(labels, std::vector<std::string>{"overlay"});
}

}  // namespace
}  // namespace vellora::overlay
