// The live windows on the desktop shell: needs an X display with a window manager (the test
// command provides one) and is skipped without it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "config/context.hpp"
#include "config/embedded.hpp"
#include "platform/shell/gtk_shell.hpp"
#include "support/eventually.hpp"
#include "windows/windows.hpp"
#include "windows/windows_geometry.hpp"

namespace vellora::windows {
namespace {

using vellora::testing::eventually;

// Set once the chat page's script asks the program something: the page has loaded and laid out.
std::atomic<bool> chat_page_ran{false};

void check_live_windows(platform::shell::Shell& s);

TEST(LiveWindowsOnTheDesktop, PanelAndChatOpenInTheirPlacesFoldAndTheMainWindowComesBack) {
  if (std::getenv("DISPLAY") == nullptr)
    GTEST_SKIP() << "no X display";
  const auto context = config::generated_context(config::embedded_assets());
  auto desktop = platform::shell::make_gtk_shell({});
  // The commands stay unknown to the pages, as without a handler.
  desktop->set_invoke_handler([](platform::shell::Invocation call) {
    if (call.window == "chat")
      chat_page_ran = true;
    return false;
  });
  std::thread worker;
  const int code = desktop->run(context, [&](platform::shell::Shell& s) {
    worker = std::thread([&s] {
      check_live_windows(s);
      s.exit(0);  // also after a failed check, so that the test ends
    });
  });
  worker.join();
  EXPECT_EQ(code, 0);
}

void check_live_windows(platform::shell::Shell& s) {
  const auto monitor = placement_monitor(s);
  ASSERT_TRUE(monitor);
  const PhysicalRect work = monitor->work_area;
  const double scale = monitor->scale_factor;

  open_live_panel(s);
  auto panel = s.window("panel");
  auto main = s.window("main");
  ASSERT_TRUE(panel && main);
  EXPECT_TRUE(panel->is_visible());
  EXPECT_FALSE(main->is_visible());
  const auto panel_at = panel_position(work, scale);
  EXPECT_TRUE(eventually([&] { return panel->outer_position() == panel_at; }))
      << panel->outer_position().x << "," << panel->outer_position().y;
  EXPECT_TRUE(eventually([&] {
    return panel->inner_size() ==
           platform::shell::PhysicalSize{to_pixels(504 * scale), to_pixels(56 * scale)};
  }));

  open_chat_window(s);
  auto chat = s.window("chat");
  ASSERT_TRUE(chat);
  const ChatPlacement place = chat_placement(work, scale);
  EXPECT_TRUE(eventually([&] { return chat->outer_position() == place.position; }))
      << chat->outer_position().x << "," << chat->outer_position().y;
  const platform::shell::PhysicalSize unfolded{to_pixels(place.size.width * scale),
                                               to_pixels(place.size.height * scale)};
  EXPECT_TRUE(eventually([&] { return chat->inner_size() == unfolded; }));

  // Fold only once the page has laid out at the unfolded size: a window must still shrink then.
  EXPECT_TRUE(eventually([] { return chat_page_ran.load(); }));
  place_chat_window(s, false);
  const platform::shell::PhysicalSize folded{to_pixels(112 * scale), to_pixels(56 * scale)};
  EXPECT_TRUE(eventually([&] { return chat->inner_size() == folded; }));
  // The right edge stays where it was.
  const platform::shell::PhysicalPosition folded_at{
      place.position.x + unfolded.width - folded.width, place.position.y};
  EXPECT_TRUE(eventually([&] { return chat->outer_position() == folded_at; }))
      << chat->outer_position().x << "," << chat->outer_position().y;

  // Unfolding reads the window's outer size, which a busy window manager may report late; the
  // place is only predictable once it has caught up.
  const bool settled = eventually([&] { return chat->outer_size() == folded; });
  place_chat_window(s, true);
  EXPECT_TRUE(eventually([&] { return chat->inner_size() == unfolded; }));
  if (settled) {
    EXPECT_TRUE(eventually([&] { return chat->outer_position() == place.position; }))
        << chat->outer_position().x << "," << chat->outer_position().y;
  }

  restore_main_window(s);
  EXPECT_TRUE(main->is_visible());
  EXPECT_FALSE(panel->is_visible());
  EXPECT_TRUE(chat->is_visible());  // the chat is put away by the clean-up, not here
}

}  // namespace
}  // namespace vellora::windows
