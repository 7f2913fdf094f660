// The desktop shell in real windows: needs an X display with a window manager (the test command
// provides one) and is skipped without it.
#include "platform/shell/gtk_shell.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "base/error.hpp"
#include "config/context.hpp"

namespace vellora::shell {
namespace {

using namespace std::chrono_literals;

template <class F>
bool eventually(F f) {
  for (int i = 0; i < 100; ++i) {
    if (f())
      return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

TEST(GtkShell, WindowsByLabelFromAnyThread) {
  if (std::getenv("DISPLAY") == nullptr)
    GTEST_SKIP() << "no X display";
  const auto context = config::generated_context(config::AssetTable());
  auto shell = make_gtk_shell({});
  std::vector<std::string> events;
  shell->on_window_event([&](Window& w, WindowEvent& e) {
    if (e.kind() == WindowEventKind::close_requested) {
      events.push_back(w.label() + " close");
      if (w.label() == "chat")
        e.refuse_close();
    } else if (e.kind() == WindowEventKind::destroyed) {
      events.push_back(w.label() + " destroyed");
    }
  });

  std::thread worker;
  const int code = shell->run(context, [&](Shell& s) {
    EXPECT_TRUE(s.on_ui_thread());
    worker = std::thread([&s] {
      // Every call below crosses to the UI thread and waits for its answer.
      EXPECT_FALSE(s.on_ui_thread());
      EXPECT_EQ(s.window_labels(), std::vector<std::string>{"main"});
      auto primary = s.primary_monitor();
      ASSERT_TRUE(primary);
      EXPECT_GT(primary->work_area.w, 0);
      EXPECT_GE(primary->work_area.y, primary->bounds.y);

      auto chat =
          s.create_window(secondary_window("chat", "index.html", "Vellora chat", {360, 300}));
      EXPECT_THROW(s.create_window(secondary_window("chat", "index.html", "x", {1, 1})), Error);
      EXPECT_FALSE(chat->is_visible());
      chat->set_size({200, 120});
      chat->set_position({100, 80});
      chat->show();
      EXPECT_TRUE(chat->is_visible());
      EXPECT_TRUE(eventually([&] {
        return chat->inner_size() == PhysicalSize{200, 120};
      })) << chat->inner_size().width
          << "x" << chat->inner_size().height;
      EXPECT_TRUE(eventually([&] { return chat->outer_position() == PhysicalPosition{100, 80}; }));
      EXPECT_TRUE(chat->current_monitor().has_value());
      EXPECT_EQ(chat->scale_factor(), 1.0);

      chat->close();  // refused by the listener
      EXPECT_NE(s.window("chat"), nullptr);
      chat->hide();
      EXPECT_FALSE(chat->is_visible());

      auto sheet =
          s.create_window(secondary_window("overlay-0", "index.html?overlay=x", "", {50, 50}));
      sheet->close();
      EXPECT_EQ(s.window("overlay-0"), nullptr);
      EXPECT_THROW(sheet->show(), Error);

      s.emit("stream-status", R"({"state":"live"})");
      s.exit(7);
    });
  });
  worker.join();
  EXPECT_EQ(code, 7);
  // Leaving destroys every window that is left.
  EXPECT_EQ(events,
            (std::vector<std::string>{"chat close", "overlay-0 close", "overlay-0 destroyed",
                                      "chat destroyed", "main destroyed"}));
}

}  // namespace
}  // namespace vellora::shell
