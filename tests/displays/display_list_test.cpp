/*
 * Follows the display list from raw monitors to what the interface receives. Names come from the
 * outputs' product names, then the device name, then the position; duplicates are numbered, and
 * only then does the primary move to the front. A fake desktop supplies monitors, outputs and the
 * primary, and can be told to fail. The last tests cover the JSON form and the one warning logged
 * when no desktop can be opened.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/log.hpp"
#include "displays/display_info.hpp"
#include "platform/desktop/fake.hpp"

namespace vellora::displays {
namespace {

using platform::desktop::FakeDesktop;
using platform::desktop::FakeScreen;
using platform::desktop::monitor;
using platform::desktop::OutputName;

TEST(FriendlyNames, ProductNameElseBuiltInForPanelsLaterOutputWins) {
  // An output with a blank name gives no entry unless it is a built-in panel, so display_names can
  // fall back to the device name. A later output replaces an earlier one on the same connector
  // only if it has a name.
  const auto names = friendly_display_names({
      {"eDP-1", "", true},     // laptop panel without a name
      {"DP-1", " \t", false},  // external, blank name: no entry
      {"HDMI-1", "DELL U2720Q", false},
      {"DP-2", "First", false},
      {"DP-2", "", false},  // adds nothing, the earlier name stays
      {"DP-3", "Old", false},
      {"DP-3", "New", false},
      {"eDP-2", "\u2003", true},  // blank in Unicode's sense
  });
  EXPECT_EQ(names, (std::map<std::string, std::string>{{"eDP-1", "Built-in display"},
                                                       {"HDMI-1", "DELL U2720Q"},
                                                       {"DP-2", "First"},
                                                       {"DP-3", "New"},
                                                       {"eDP-2", "Built-in display"}}));
}

TEST(DisplayNames, FriendlyThenDeviceThenPosition) {
  const std::vector<MonitorEntry> entries{monitor("DP-1", 0, 0, 10, 10),
                                          monitor("HDMI-1", 10, 0, 10, 10),
                                          monitor(" ", 20, 0, 10, 10), monitor("", 30, 0, 10, 10)};
  // The number is the place in the whole list, counted from one, not among the unnamed: the third
  // entry becomes "Display 3" although it is the first without a name.
  EXPECT_EQ(display_names(entries, {{"DP-1", "LG HDR 4K"}}),
            (std::vector<std::string>{"LG HDR 4K", "HDMI-1", "Display 3", "Display 4"}));
}

TEST(DisplayNames, DuplicatesAreNumberedInOrderAndOnlyOnce) {
  // Only names that occur more than once are numbered, judged by the names as they came in. "LG 1"
  // occurs once and stays as it is, even though the first "LG" turns into the same text; no second
  // pass follows.
  std::vector<std::string> names{"LG", "Built-in display", "LG", "LG 1", "LG"};
  number_duplicate_names(names);
  EXPECT_EQ(names, (std::vector<std::string>{"LG 1", "Built-in display", "LG 2", "LG 1", "LG 3"}));
}

TEST(DisplayList, PrimaryFirstNumberedBeforeSortingDeviceNeverSent) {
  auto screen = std::make_shared<FakeScreen>();
  // DP-1 and HDMI-1 are both "LG", and in desktop order they become "LG 1" and "LG 2". Moving the
  // primary to the front afterwards puts "LG 2" first, so a display's number does not depend on
  // which one is primary. The others keep their order.
  screen->monitors = {monitor("DP-1", 0, 0, 2560, 1440), monitor("DP-2", 2560, 0, 1920, 1080),
                      monitor("HDMI-1", -1920, 0, 1920, 1080)};
  screen->outputs = {{"DP-1", "LG", false}, {"HDMI-1", "LG", false}};
  screen->primary = "HDMI-1";
  FakeDesktop desktop(screen);
  const auto list = enumerate_displays(desktop);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], (DisplayInfo{"LG 2", "monitor:HDMI-1", "HDMI-1", 1920, 1080, true}));
  EXPECT_EQ(list[1], (DisplayInfo{"LG 1", "monitor:DP-1", "DP-1", 2560, 1440, false}));
  EXPECT_EQ(list[2], (DisplayInfo{"DP-2", "monitor:DP-2", "DP-2", 1920, 1080, false}));
}

TEST(DisplayList, FailedQueriesCostOnlyNamesAndPrimary) {
  auto screen = std::make_shared<FakeScreen>();
  screen->monitors = {monitor("DP-1", 0, 0, 800, 600), monitor("DP-2", 800, 0, 800, 600)};
  screen->outputs = {{"DP-1", "LG", false}};
  screen->primary = "DP-2";
  // The screen does hold a product name and a primary, so the device names and the false flags
  // below can only come from the failed queries. The monitors themselves are still listed, in
  // desktop order.
  screen->names_fail = true;
  screen->primary_fails = true;
  FakeDesktop desktop(screen);
  const auto list = enumerate_displays(desktop);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "DP-1");
  EXPECT_FALSE(list[0].primary);
  EXPECT_EQ(list[1].name, "DP-2");
  EXPECT_FALSE(list[1].primary);
}

TEST(DisplayList, NoMonitorsGiveAnEmptyList) {
  FakeDesktop desktop(std::make_shared<FakeScreen>());
  EXPECT_TRUE(enumerate_displays(desktop).empty());
}

TEST(DisplayList, MainDisplayRecordStandsForThePrimary) {
  // Without an id or device this record names no particular monitor, and its zero size means
  // unknown; locate_display resolves such a record through the shell's primary monitor.
  EXPECT_EQ(main_display(), (DisplayInfo{"Main display", std::nullopt, std::nullopt, 0, 0, true}));
}

TEST(DisplayList, InterfaceSeesIdNameSizeAndPrimaryButNeverTheDevice) {
  // The device field is left out of the JSON altogether, whereas a missing id is written as null.
  // The comparison is on text, so the order of keys counts as well.
  EXPECT_EQ(json::write(DisplayInfo{"LG 2", "monitor:HDMI-1", "HDMI-1", 1920, 1080, true}),
            R"({"id":"monitor:HDMI-1","name":"LG 2","width":1920,"height":1080,"primary":true})");
  EXPECT_EQ(json::write(main_display()),
            R"({"id":null,"name":"Main display","width":0,"height":0,"primary":true})");
}

// Every caller builds the list the same way: a display server that cannot be reached is one
// warning, and the error, its causes kept, reaches the caller, which answers as its command does.
TEST(DisplayList, AnUnreachableDisplayServerIsLoggedOnceAndReachesTheCaller) {
  // Set before the logger is installed, so that warnings get through and no colour codes break up
  // the line compared below.
  setenv("SPDLOG_LEVEL", "warn", 1);
  setenv("NO_COLOR", "1", 1);
  log::install_once();
  ::testing::internal::CaptureStdout();
  // The callback stands for opening the desktop. Its exception must not escape list_displays but
  // come back as the error of the result, with the outermost message first in links(); only
  // value() throws it again.
  auto listed = list_displays([]() -> std::unique_ptr<platform::desktop::Desktop> {
    throw Error(std::vector<std::string>{"couldn't open the X display", "no display :9"});
  });
  const std::string logged = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().links(),
            (std::vector<std::string>{"couldn't open the X display", "no display :9"}));
  EXPECT_THROW((void)listed.value(), Error);
  // The causes are joined with a colon and a space into a single line.
  const std::string line =
      "warning tessivar couldn't list the displays error=couldn't open the X display: no display "
      ":9";
  ASSERT_THAT(logged, ::testing::HasSubstr(line));
  // The first and last positions agree only if the line occurs once. The check before it is
  // needed, because two failed searches would agree as well.
  EXPECT_EQ(logged.find(line), logged.rfind(line));
}

}  // namespace
}  // namespace vellora::displays
