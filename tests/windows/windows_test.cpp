/*
 * Checks where the panel, the chat window and the main window are placed and how large they are,
 * in three layers. The geometry functions are tested first as plain calculations from a work area
 * and a scale. The same numbers then come back through a fake desktop with two monitors, where the
 * order of window operations and the handling of failures matter too. Last, the commands a page
 * sends go through a dispatcher to those window functions, with the live slot deciding what
 * show_panel does.
 */
#include "windows/windows.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/app.hpp"
#include "app/dispatch.hpp"
#include "base/error.hpp"
#include "platform/http/fake.hpp"
#include "platform/shell/fake_shell.hpp"
#include "support/commands.hpp"
#include "windows/commands.hpp"
#include "windows/windows_geometry.hpp"

namespace vellora::windows {
namespace {

using platform::shell::LogicalSize;
using platform::shell::Monitor;
using platform::shell::PhysicalPosition;

TEST(WindowGeometry, PanelAndChatPlaces) {
  struct Case {
    double scale;
    PhysicalRect work;
    PhysicalPosition panel;
    PhysicalPosition chat;
    double chat_height;
  };
  // Work areas and positions are in physical pixels, window sizes and gaps in logical ones that
  // are multiplied by the scale. The panel is 504x56, centred, with a gap of 16 below it. At scale
  // 1.5 that is 756x84, so x is (2560 - 756) / 2 = 902 and y is 1392 - 84 - 24 = 1284.
  const Case cases[] = {
      // Fractional scale on a tall work area: the chat window gets its full height.
      {1.5, {0, 0, 2560, 1392}, {902, 1284}, {1996, 24}, 760},
      // A low work area at scale 1 shortens the chat window, leaving 16 below it.
      {1, {0, 0, 1920, 700}, {708, 628}, {1544, 16}, 668},
      {2, {0, 0, 3840, 2112}, {1416, 1968}, {3088, 32}, 760},
      // A second monitor right of the first, with a panel above it.
      {1.25, {1920, 40, 2560, 1360}, {2885, 1310}, {4010, 60}, 760},
      // Halves round away from zero, on either side of the origin.
      {1.75, {0, 0, 1001, 1000}, {60, 874}, {343, 28}, 539.4285714285714},
      {1.75, {-1001, 0, 1001, 1000}, {-942, 874}, {-658, 28}, 539.4285714285714},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "scale " << c.scale << " work x " << c.work.x);
    EXPECT_EQ(panel_position(c.work, c.scale), c.panel);
    // The chat window sits 16 from the top and right edges: at scale 1.5, x is 2560 - 540 - 24 =
    // 1996. Its height is 760 or, if smaller, the logical work height less 32 for the two gaps, so
    // 700 gives 668. The height isn't rounded, hence the comparison as doubles.
    const ChatPlacement chat = chat_placement(c.work, c.scale);
    EXPECT_EQ(chat.position, c.chat);
    EXPECT_EQ(chat.size.width, 360);
    EXPECT_DOUBLE_EQ(chat.size.height, c.chat_height);
  }
}

TEST(WindowGeometry, FoldingKeepsTheRightEdgeAndUnfoldingStaysOnScreen) {
  const PhysicalRect screen{0, 0, 1920, 1040};
  struct Case {
    const char* what;
    bool open;
    double scale;
    PhysicalPosition at;
    int outer_width;
    std::optional<PhysicalRect> work;
    LogicalSize size;
    PhysicalPosition to;
  };
  // The right edge is kept: folding at 1544 with an outer width of 360 gives 1544 + 360 - 112 =
  // 1792. Unfolding also keeps the window in the work area: near the bottom, y becomes 1040 - 760
  // - 16 = 264, and at the left edge x would be 112 - 360 = -248 but is held at 0. Without a work
  // area that -248 stands.
  const Case cases[] = {
      {"fold at the right edge", false, 1, {1544, 16}, 360, screen, {112, 56}, {1792, 16}},
      {"fold at scale 1.5",
       false,
       1.5,
       {1996, 24},
       540,
       PhysicalRect{0, 0, 2560, 1392},
       {112, 56},
       {2368, 24}},
      {"unfold near the bottom moves up",
       true,
       1,
       {1792, 1000},
       112,
       screen,
       {360, 760},
       {1544, 264}},
      {"unfold never above the top",
       true,
       1,
       {1792, 50},
       112,
       PhysicalRect{0, 100, 1920, 500},
       {360, 468},
       {1544, 100}},
      {"unfold at the left edge stays inside", true, 1, {0, 10}, 112, screen, {360, 760}, {0, 10}},
      {"unfold without a monitor", true, 1, {0, 900}, 112, std::nullopt, {360, 760}, {-248, 900}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const FoldPlacement place = fold_placement(c.open, c.scale, c.at, c.outer_width, c.work);
    EXPECT_EQ(place.size, c.size);
    EXPECT_EQ(place.position, c.to);
  }
}

TEST(WindowGeometry, MainWindowGrowsOnlyWhenItIsSmall) {
  const PhysicalRect large{0, 0, 2560, 1400};
  // The size aimed for is 1280x820, and a window that already has it is left alone, which an empty
  // result says. Half a unit short still counts as large enough, so rounding at fractional scales
  // doesn't cause a resize.
  EXPECT_EQ(fit_target({1300, 830}, large, 1), std::nullopt);
  EXPECT_EQ(fit_target({1280, 700}, large, 1), (LogicalSize{1280, 820}));
  EXPECT_EQ(fit_target({1279.5, 819.5}, large, 1), std::nullopt);
  // A small screen bounds the growth by its work area less 48.
  EXPECT_EQ(fit_target({800, 600}, {0, 0, 1366, 728}, 1), (LogicalSize{1280, 680}));
  EXPECT_EQ(fit_target({800, 600}, {0, 0, 2732, 1456}, 2), (LogicalSize{1280, 680}));
}

TEST(WindowGeometry, PixelsSaturate) {
  // Converting NaN or an out-of-range double to an integer is undefined in C++, so these inputs
  // need a defined result before the cast.
  EXPECT_EQ(to_pixels(std::nan("")), 0);
  EXPECT_EQ(to_pixels(1e300), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(to_pixels(-1e300), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(to_pixels(-2.5), -3);
}

class LiveWindows : public ::testing::Test {
 protected:
  LiveWindows() {
    // The monitors differ in scale and work height, so a window placed by the wrong one gets
    // visibly different numbers.
    desktop.set_monitors({Monitor{"one", {0, 0, 2560, 1440}, {0, 0, 2560, 1392}, 1.5},
                          Monitor{"two", {2560, 0, 1920, 1080}, {2560, 0, 1920, 700}, 1}});
    platform::shell::WindowOptions main{.label = "main", .title = "Vellora", .size = {1280, 820}};
    desktop.create_window(main);
  }
  platform::shell::FakeShell desktop;
  std::shared_ptr<platform::shell::FakeWindow> window(std::string_view label) {
    return desktop.fake_window(label);
  }
};

TEST_F(LiveWindows, PanelTakesTheMainWindowsPlaceAndComesBack) {
  open_live_panel(desktop);
  auto panel = window("panel");
  ASSERT_NE(panel, nullptr);
  const auto& o = panel->options();
  EXPECT_EQ(o.title, "Vellora");
  EXPECT_EQ(o.page, "index.html");
  EXPECT_TRUE(o.always_on_top && o.skip_taskbar && o.transparent && o.exclude_from_capture);
  EXPECT_FALSE(o.decorated || o.resizable || o.focus_when_shown || o.visible);
  // The order matters: the panel gets its place and size while still hidden, so it doesn't appear
  // elsewhere first and then jump.
  EXPECT_EQ(panel->operations(),
            (std::vector<std::string>{"set_position 902,1284", "set_size 504x56", "show"}));
  EXPECT_TRUE(panel->is_visible());
  EXPECT_FALSE(window("main")->is_visible());

  window("main")->minimize();
  restore_main_window(desktop);
  auto main = window("main");
  EXPECT_TRUE(main->is_visible());
  EXPECT_FALSE(main->minimized());
  EXPECT_TRUE(main->focused());
  EXPECT_FALSE(panel->is_visible());

  // The next go-live reuses the panel and places it again, here on the main window's monitor.
  main->set_position({2600, 10});
  open_live_panel(desktop);
  EXPECT_EQ(window("panel"), panel);
  // On the second monitor at scale 1, x is 2560 + (1920 - 504) / 2 = 3268 and y is 700 - 56 - 16 =
  // 628.
  EXPECT_EQ(panel->outer_position(), (PhysicalPosition{3268, 628}));
}

TEST_F(LiveWindows, ChatOpensAtTheTopRightAndFoldsThere) {
  window("main")->set_position({2600, 10});
  open_chat_window(desktop);
  auto chat = window("chat");
  ASSERT_NE(chat, nullptr);
  EXPECT_EQ(chat->options().title, "Vellora chat");
  EXPECT_TRUE(chat->options().always_on_top && !chat->options().focus_when_shown);
  EXPECT_EQ(chat->outer_position(), (PhysicalPosition{4104, 16}));
  EXPECT_EQ(chat->logical_size(), (LogicalSize{360, 668}));
  EXPECT_TRUE(chat->is_visible());
  EXPECT_TRUE(window("main")->is_visible());  // the chat window leaves the main window alone

  place_chat_window(desktop, false);
  EXPECT_EQ(chat->logical_size(), (LogicalSize{112, 56}));
  // The right edge stays at 4104 + 360 = 4464, and 4464 - 112 = 4352.
  EXPECT_EQ(chat->outer_position(), (PhysicalPosition{4352, 16}));
  place_chat_window(desktop, true);
  EXPECT_EQ(chat->logical_size(), (LogicalSize{360, 668}));
  EXPECT_EQ(chat->outer_position(), (PhysicalPosition{4104, 16}));
}

TEST_F(LiveWindows, WithoutAMonitorWindowsAreShownUnplaced) {
  // The main window is off every monitor: the primary monitor is used.
  window("main")->set_position({-5000, -5000});
  open_chat_window(desktop);
  EXPECT_EQ(window("chat")->outer_position(), (PhysicalPosition{1996, 24}));

  // The main window is still off both monitors, so with the primary one failing there is no work
  // area to calculate from. The panel is shown without a position or a size.
  desktop.set_primary_failure(true);
  open_live_panel(desktop);
  EXPECT_EQ(window("panel")->operations(), std::vector<std::string>{"show"});
}

TEST_F(LiveWindows, FitGrowsASmallMainWindowAndCentresIt) {
  auto main = window("main");
  main->set_size({1280, 700});
  fit_main_window(desktop);
  EXPECT_EQ(main->logical_size(), (LogicalSize{1280, 820}));
  EXPECT_EQ(main->operations().back(), "center");

  main->set_size({1300, 830});
  // Later operations are the ones this call added. Whatever they are, none may start with
  // set_size, since the window is already large enough.
  const auto before = main->operations().size();
  fit_main_window(desktop);
  const auto after = main->operations();
  for (std::size_t i = before; i < after.size(); ++i)
    EXPECT_NE(after[i].rfind("set_size", 0), 0u) << after[i];
}

TEST_F(LiveWindows, AFailingStepStopsAndKeepsWhatWasDone) {
  open_live_panel(desktop);
  restore_main_window(desktop);
  // The panel fails before the main window is hidden, so the person isn't left without a window.
  window("panel")->fail_next("the window is gone");
  try {
    open_live_panel(desktop);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(error_text(e), "the window is gone");
  }
  EXPECT_TRUE(window("main")->is_visible());
}

using vellora::testing::Answer;
using vellora::testing::NoEvents;

// Adds the command layer to the two-monitor desktop. The members are declared in the order they
// depend on each other: app refers to those above it and the dispatcher to app.
class WindowCommands : public LiveWindows {
 protected:
  WindowCommands() { windows::attach_commands(dispatcher); }
  async::Runtime runtime{2};
  app::AppState state;
  NoEvents events;
  platform::http::FakeTransport http;
  app::App app{state, runtime, events, http, &desktop};
  app::Dispatcher dispatcher{app};

  Answer call(std::string name, std::string args) {
    return vellora::testing::call(dispatcher, std::move(name), std::move(args));
  }
  // Fills the live slot directly, without a stream or a service, as the commands here look at no
  // more than whether a session is there.
  void go_live() { **state.live.try_lock() = app::LiveSession{.id = "s1"}; }
};

TEST_F(WindowCommands, ShowPanelFollowsWhetherLive) {
  // Not live: asking for the panel brings the main window back instead.
  window("main")->hide();
  EXPECT_EQ(call("show_panel", R"({"panel":true})"), (Answer{true, "null"}));
  EXPECT_EQ(window("panel"), nullptr);
  EXPECT_TRUE(window("main")->is_visible());

  go_live();
  EXPECT_EQ(call("show_panel", R"({"panel":true})").ok, true);
  EXPECT_TRUE(window("panel")->is_visible());
  EXPECT_FALSE(window("main")->is_visible());

  // Back from the panel while live: the main window returns, grown for the live view.
  window("main")->set_size({900, 600});
  EXPECT_EQ(call("show_panel", R"({"panel":false})").ok, true);
  EXPECT_FALSE(window("panel")->is_visible());
  EXPECT_TRUE(window("main")->is_visible());
  EXPECT_EQ(window("main")->logical_size(), (LogicalSize{1280, 820}));

  window("main")->fail_next("the window is gone");
  // An error comes back as a JSON string, quotes included, while success without a result is null.
  EXPECT_EQ(call("show_panel", R"({"panel":false})"), (Answer{false, R"("the window is gone")"}));
}

TEST_F(WindowCommands, FoldChatWithoutAChatWindowIsANoOp) {
  // No chat window exists yet, and the command still succeeds; once there is one, its failures are
  // passed on.
  EXPECT_EQ(call("fold_chat", R"({"open":false})"), (Answer{true, "null"}));
  open_chat_window(desktop);
  window("chat")->fail_next("the window is gone");
  EXPECT_EQ(call("fold_chat", R"({"open":false})"), (Answer{false, R"("the window is gone")"}));
}

}  // namespace
}  // namespace vellora::windows
