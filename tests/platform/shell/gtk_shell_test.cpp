// The desktop shell in real windows: needs an X display with a window manager (the test command
// provides one) and is skipped without it.
#include "platform/shell/gtk_shell.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "config/context.hpp"
#include "platform/shell/gtk_internal.hpp"

// Last: its macros clash with names in the headers above.
#include <X11/Xlib.h>

namespace vellora::platform::shell {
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

// The web view's right-click menu keeps only what text needs: no Back, Forward, Stop or Reload
// (a reload while live would start the interface over), no new windows, and no menu at all when
// nothing is left.
TEST(GtkShell, TheRightClickMenuOffersNoBrowserCommands) {
  if (std::getenv("DISPLAY") == nullptr || !gtk_init_check(nullptr, nullptr))
    GTEST_SKIP() << "no X display";
  auto names = [](WebKitContextMenu* menu) {
    std::vector<int> out;
    for (GList* l = webkit_context_menu_get_items(menu); l != nullptr; l = l->next) {
      auto* item = static_cast<WebKitContextMenuItem*>(l->data);
      out.push_back(webkit_context_menu_item_is_separator(item)
                        ? -1
                        : static_cast<int>(webkit_context_menu_item_get_stock_action(item)));
    }
    return out;
  };
  auto stock = [](WebKitContextMenuAction action) {
    return webkit_context_menu_item_new_from_stock_action(action);
  };
  WebKitContextMenu* page = webkit_context_menu_new();
  for (auto action : {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
                      WEBKIT_CONTEXT_MENU_ACTION_STOP, WEBKIT_CONTEXT_MENU_ACTION_RELOAD})
    webkit_context_menu_append(page, stock(action));
  webkit_context_menu_append(page, webkit_context_menu_item_new_separator());
  webkit_context_menu_append(page, stock(WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT));
  EXPECT_TRUE(gtk::trim_context_menu(page));
  EXPECT_TRUE(names(page).empty());
  g_object_unref(page);

  WebKitContextMenu* field = webkit_context_menu_new();
  for (auto action : {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
                      WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD})
    webkit_context_menu_append(field, stock(action));
  webkit_context_menu_append(field, webkit_context_menu_item_new_separator());
  webkit_context_menu_append(field, stock(WEBKIT_CONTEXT_MENU_ACTION_RELOAD));
  webkit_context_menu_append(field, webkit_context_menu_item_new_separator());
  for (auto action : {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
                      WEBKIT_CONTEXT_MENU_ACTION_PASTE})
    webkit_context_menu_append(field, stock(action));
  webkit_context_menu_append(field, webkit_context_menu_item_new_separator());
  EXPECT_FALSE(gtk::trim_context_menu(field));
  EXPECT_EQ(names(field),
            (std::vector<int>{WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, -1,
                              WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
                              WEBKIT_CONTEXT_MENU_ACTION_PASTE}));
  g_object_unref(field);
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

// A window that lets the pointer through is one the window manager never frames or focuses, and
// one that needs a compositing manager waits for one before it is mapped.
TEST(GtkShell, SheetsAreLeftAloneAndWaitForACompositingManager) {
  if (std::getenv("DISPLAY") == nullptr)
    GTEST_SKIP() << "no X display";
  Display* x = XOpenDisplay(nullptr);
  ASSERT_NE(x, nullptr);
  const Atom manager = XInternAtom(x, "_NET_WM_CM_S0", False);
  if (XGetSelectionOwner(x, manager) != None) {
    XCloseDisplay(x);
    GTEST_SKIP() << "a compositing manager runs on this display";
  }
  const auto context = config::generated_context(config::AssetTable());
  std::atomic<std::uint64_t> made{0};
  GtkShellOptions options;
  options.own_windows.made = [&](std::uint64_t id) { made = id; };
  auto shell = make_gtk_shell(options);
  std::thread worker;
  shell->run(context, [&](Shell& s) {
    worker = std::thread([&s, &made, x, manager] {
      auto o = secondary_window("overlay-0", "index.html?overlay=x", "", {200, 100});
      o.ignore_cursor_events = true;
      o.needs_compositor = true;
      auto sheet = s.create_window(o);
      sheet->show();
      EXPECT_FALSE(sheet->is_visible()) << "mapped without a compositing manager";
      ASSERT_NE(made.load(), 0u);
      XWindowAttributes attributes{};
      ASSERT_TRUE(XGetWindowAttributes(x, static_cast<::Window>(made.load()), &attributes));
      EXPECT_TRUE(attributes.override_redirect);

      // A compositing manager comes: the sheet is shown.
      const ::Window owner = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
      XSetSelectionOwner(x, manager, owner, CurrentTime);
      XFlush(x);
      EXPECT_TRUE(eventually([&] { return sheet->is_visible(); }));
      XDestroyWindow(x, owner);
      XFlush(x);
      EXPECT_TRUE(eventually([&] { return !sheet->is_visible(); }))
          << "still shown after the compositing manager went";
      s.exit(0);
    });
  });
  worker.join();
  XCloseDisplay(x);
}

// A pointer sheet is made and taken down at every go-live: a closed one leaves its window and web
// view for the next sheet, which shows its own page under its own label there; the kept window
// is no window of the program's meanwhile (the capture forgets it); a window of another kind
// never takes it over, and leaving still takes every window down.
TEST(GtkShell, AClosedSheetLeavesItsWindowToTheNextSheet) {
  if (std::getenv("DISPLAY") == nullptr)
    GTEST_SKIP() << "no X display";
  const auto context = config::generated_context(config::AssetTable());
  std::vector<std::uint64_t> made, gone;  // on the UI thread only
  GtkShellOptions options;
  options.own_windows.made = [&](std::uint64_t id) { made.push_back(id); };
  options.own_windows.gone = [&](std::uint64_t id) { gone.push_back(id); };
  auto shell = make_gtk_shell(options);
  std::vector<std::string> destroyed;
  shell->on_window_event([&](Window& w, WindowEvent& e) {
    if (e.kind() == WindowEventKind::destroyed)
      destroyed.push_back(w.label());
  });
  std::thread worker;
  shell->run(context, [&](Shell& s) {
    worker = std::thread([&s, &made, &gone] {
      auto& gtk_shell = static_cast<gtk::GtkShell&>(s);
      const auto made_so_far = [&] { return gtk_shell.sync([&] { return made.size(); }); };
      const auto gone_so_far = [&] { return gtk_shell.sync([&] { return gone.size(); }); };
      const auto last_made = [&] { return gtk_shell.sync([&] { return made.back(); }); };
      // What the page in a window shows: its address, and the label its bridge names.
      const auto page_of = [&](const std::shared_ptr<Window>& w) {
        return gtk_shell.sync([&] {
          auto* view = static_cast<gtk::GtkWindowHandle&>(*w).view;
          const char* uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
          return std::string(uri != nullptr ? uri : "");
        });
      };
      const auto label_seen_by = [&](const std::shared_ptr<Window>& w) {
        auto seen = std::make_shared<std::string>();
        auto done = std::make_shared<std::atomic<bool>>(false);
        gtk_shell.sync([&] {
          webkit_web_view_evaluate_javascript(
              static_cast<gtk::GtkWindowHandle&>(*w).view,
              "window.__VELLORA_SHELL__ ? window.__VELLORA_SHELL__.label : ''", -1, nullptr,
              nullptr, nullptr,
              [](GObject* view, GAsyncResult* result, gpointer data) {
                auto* out = static_cast<std::pair<std::string*, std::atomic<bool>*>*>(data);
                if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view),
                                                                             result, nullptr)) {
                  gchar* text = jsc_value_to_string(v);
                  *out->first = text != nullptr ? text : "";
                  g_free(text);
                  g_object_unref(v);
                }
                out->second->store(true);
                delete out;
              },
              new std::pair<std::string*, std::atomic<bool>*>(seen.get(), done.get()));
        });
        EXPECT_TRUE(eventually([&] { return done->load(); }));
        return *seen;
      };

      const std::size_t before = made_so_far();  // the main window's
      auto o = secondary_window("overlay-0", "index.html?overlay=a", "", {200, 100});
      o.ignore_cursor_events = true;
      o.kept_for_reuse = true;
      auto first = s.create_window(o);
      ASSERT_EQ(made_so_far(), before + 1);
      const std::uint64_t sheet_window = last_made();
      first->close();
      EXPECT_EQ(gone_so_far(), 1u);
      EXPECT_EQ(s.window("overlay-0"), nullptr);
      EXPECT_THROW(first->show(), Error);

      o.label = "overlay-1";
      o.page = "index.html?overlay=b";
      o.size = {120, 60};
      auto second = s.create_window(o);
      EXPECT_EQ(made_so_far(), before + 2);
      EXPECT_EQ(last_made(), sheet_window) << "the second sheet made a window of its own";
      EXPECT_EQ(s.window("overlay-1"), second);
      EXPECT_TRUE(eventually([&] { return page_of(second).ends_with("/index.html?overlay=b"); }))
          << page_of(second);
      EXPECT_TRUE(eventually([&] { return label_seen_by(second) == "overlay-1"; }))
          << label_seen_by(second);
      // The old handle stays dead although its widgets live on.
      EXPECT_THROW(first->hide(), Error);

      // Not the same kind: a window of its own.
      s.create_window(secondary_window("chat", "index.html", "chat", {200, 100}));
      EXPECT_EQ(made_so_far(), before + 3);
      EXPECT_NE(last_made(), sheet_window);
      s.exit(0);
    });
  });
  worker.join();
  EXPECT_EQ(destroyed, (std::vector<std::string>{"overlay-0", "chat", "main", "overlay-1"}))
      << "every window is reported gone once";
  EXPECT_EQ(gone.size(), made.size()) << "a kept window is reported gone when it goes";
}

}  // namespace
}  // namespace vellora::platform::shell
