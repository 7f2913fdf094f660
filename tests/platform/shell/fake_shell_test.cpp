/*
 * Drives the fake shell through a window's life without a display. The run call takes its main
 * window from the generated context, calls the setup function and returns the code given to exit.
 * Closing goes through the event listener first, which can refuse it; otherwise the window is
 * destroyed and its label no longer finds it.
 */
#include "platform/shell/fake_shell.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "base/error.hpp"
#include "config/context.hpp"

namespace vellora::platform::shell {
namespace {

TEST(FakeShell, RunsTheConfiguredMainWindowUntilExit) {
  FakeShell shell;
  const auto context = config::generated_context(config::AssetTable());
  std::vector<std::string> labels_at_setup;
  // Declared outside the callback because the thread may outlive it; it must be joined before it
  // is destroyed, or the program terminates.
  std::thread other;
  const int code = shell.run(context, [&](Shell& s) {
    labels_at_setup = s.window_labels();
    // Exit asked for from another thread ends the loop.
    other = std::thread([&] { s.exit(3); });
  });
  other.join();
  EXPECT_EQ(code, 3);
  EXPECT_EQ(labels_at_setup, std::vector<std::string>{"main"});
  auto main = shell.fake_window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->options().title, "Vellora");
  // Being maximized leaves the reported size at the configured one.
  EXPECT_EQ(main->logical_size(), (LogicalSize{1280, 820}));
  EXPECT_TRUE(main->maximized());
}

TEST(FakeShell, TheListenerMayRefuseAClose) {
  FakeShell shell;
  std::vector<std::string> seen;
  shell.on_window_event([&](Window& w, WindowEvent& e) {
    seen.push_back(w.label() + (e.kind() == WindowEventKind::destroyed ? " destroyed" : " close"));
    if (w.label() == "chat" && e.kind() == WindowEventKind::close_requested)
      e.refuse_close();
  });
  shell.create_window(secondary_window("chat", "index.html", "Vellora chat", {360, 760}));
  auto panel = shell.create_window(secondary_window("panel", "index.html", "Vellora", {504, 56}));

  // The refused close leaves only "chat close" in the list, while the panel's close is followed by
  // its destroyed event.
  shell.request_close("chat");
  EXPECT_NE(shell.window("chat"), nullptr);
  panel->close();
  EXPECT_EQ(shell.window("panel"), nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"chat close", "panel close", "panel destroyed"}));
  // Operations on a window that is gone fail with the shell's error.
  EXPECT_THROW(panel->show(), Error);
}

TEST(FakeShell, WindowsHaveOneLabelEach) {
  FakeShell shell;
  shell.create_window(WindowOptions{.label = "overlay-0"});
  // The handle from the first call was dropped, yet its label is still taken: the shell itself
  // keeps the window.
  EXPECT_THROW(shell.create_window(WindowOptions{.label = "overlay-0"}), Error);
}

TEST(SecondaryWindow, CarriesTheFloatingWindowFlags) {
  // The window starts hidden, so a caller has to show it.
  const auto o = secondary_window("panel", "index.html", "Vellora", {504, 56});
  EXPECT_EQ(o.size, (LogicalSize{504, 56}));
  EXPECT_FALSE(o.visible);
  EXPECT_FALSE(o.focus_when_shown);
  EXPECT_FALSE(o.decorated);
  EXPECT_FALSE(o.resizable);
  EXPECT_FALSE(o.maximizable);
  EXPECT_FALSE(o.minimizable);
  EXPECT_TRUE(o.transparent);
  EXPECT_TRUE(o.always_on_top);
  EXPECT_TRUE(o.skip_taskbar);
  EXPECT_FALSE(o.shadow);
  EXPECT_TRUE(o.exclude_from_capture);
}

}  // namespace
}  // namespace vellora::platform::shell
