// The desktop's open dialog in real windows: needs an X display (the test command provides one)
// and is skipped without it. The test plays the person through the dialog's own widget rather than
// through synthetic keystrokes, which another window on the shared display could take.
#include <gtk/gtk.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "config/context.hpp"
#include "platform/shell/gtk_shell.hpp"
#include "support/eventually.hpp"

namespace vellora::platform::shell {
namespace {

using namespace std::chrono_literals;

using vellora::testing::eventually;

// Runs `f` on the UI thread and waits for its result.
template <class F>
auto on_ui(Shell& shell, F f) -> decltype(f()) {
  auto done = std::make_shared<std::promise<decltype(f())>>();
  shell.post([done, f] { done->set_value(f()); });
  return done->get_future().get();
}

// On the UI thread: the shown file chooser titled `title`, or null.
GtkWidget* shown_dialog(const std::string& title) {
  GList* all = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* l = all; l != nullptr; l = l->next) {
    GtkWindow* w = GTK_WINDOW(l->data);
    const char* t = gtk_window_get_title(w);
    if (GTK_IS_FILE_CHOOSER_DIALOG(w) && gtk_widget_get_visible(GTK_WIDGET(w)) && t != nullptr &&
        title == t)
      found = GTK_WIDGET(w);
  }
  g_list_free(all);
  return found;
}

struct Shown {
  bool modal = false;
  bool over_a_window = false;
  bool several = false;
};

TEST(OpenDialog, AnswersTheChosenFilesOrNothing) {
  if (std::getenv("DISPLAY") == nullptr)
    GTEST_SKIP() << "no X display";
  std::string folder =
      (std::filesystem::path(::testing::TempDir()) / "vellora-open-XXXXXX").string();
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  const std::string first = folder + "/a slides.txt";
  const std::string second = folder + "/b-archive.zip";
  std::ofstream(first) << "x";
  std::ofstream(second) << "y";

  const auto context = config::generated_context(config::AssetTable());
  auto shell = make_gtk_shell({});
  std::thread worker;
  std::optional<std::vector<std::string>> picked, cancelled, left_open;
  std::optional<Shown> over_main, over_nothing;

  const int code = shell->run(context, [&](Shell& s) {
    worker = std::thread([&] {
      const auto ask = [&s](const std::string& title, const std::string& parent) {
        auto answer = std::make_shared<std::promise<std::vector<std::string>>>();
        s.open_files({title, parent},
                     [answer](std::vector<std::string> paths) { answer->set_value(paths); });
        return answer->get_future();
      };
      const auto shown = [&s](const std::string& title) -> std::optional<Shown> {
        if (!eventually([&] { return on_ui(s, [&] { return shown_dialog(title) != nullptr; }); }))
          return std::nullopt;
        return on_ui(s, [&] {
          GtkWidget* d = shown_dialog(title);
          return Shown{gtk_window_get_modal(GTK_WINDOW(d)) != FALSE,
                       gtk_window_get_transient_for(GTK_WINDOW(d)) != nullptr,
                       gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(d)) != FALSE};
        });
      };
      const auto respond = [&s](const std::string& title, int response) {
        on_ui(s, [&] {
          gtk_dialog_response(GTK_DIALOG(shown_dialog(title)), response);
          return true;
        });
      };
      const auto settle = [](std::future<std::vector<std::string>>& f) {
        return f.wait_for(20s) == std::future_status::ready
                   ? std::optional<std::vector<std::string>>(f.get())
                   : std::nullopt;
      };

      auto one = ask("Vellora pick one", "main");
      over_main = shown("Vellora pick one");
      if (over_main) {
        const auto selected = [&] {
          return on_ui(s, [&] {
            GSList* names =
                gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(shown_dialog("Vellora pick one")));
            const auto n = g_slist_length(names);
            g_slist_free_full(names, g_free);
            return n;
          });
        };
        // The person goes to the folder and selects both of its files; the folder loads in the
        // background.
        on_ui(s, [&] {
          return gtk_file_chooser_set_current_folder(
              GTK_FILE_CHOOSER(shown_dialog("Vellora pick one")), folder.c_str());
        });
        eventually([&] {
          on_ui(s, [&] {
            gtk_file_chooser_select_all(GTK_FILE_CHOOSER(shown_dialog("Vellora pick one")));
            return true;
          });
          return selected() == 2;
        });
        respond("Vellora pick one", GTK_RESPONSE_ACCEPT);
        picked = settle(one);
      }

      auto two = ask("Vellora pick two", "no-such-window");
      over_nothing = shown("Vellora pick two");
      if (over_nothing) {
        respond("Vellora pick two", GTK_RESPONSE_CANCEL);
        cancelled = settle(two);
      }

      auto three = ask("Vellora pick three", "main");
      shown("Vellora pick three");
      s.exit(3);
      left_open = settle(three);
    });
  });
  worker.join();
  std::filesystem::remove_all(folder);

  EXPECT_EQ(code, 3);
  ASSERT_TRUE(over_main);
  EXPECT_TRUE(over_main->modal);
  EXPECT_TRUE(over_main->over_a_window);
  EXPECT_TRUE(over_main->several);
  ASSERT_TRUE(over_nothing);
  EXPECT_FALSE(over_nothing->over_a_window);
  // Several files come in the dialog's order.
  EXPECT_EQ(picked, (std::vector<std::string>{first, second}));
  EXPECT_EQ(cancelled, std::vector<std::string>{});
  // A dialog still open when the shell ends is answered as cancelled.
  EXPECT_EQ(left_open, std::vector<std::string>{});
}

}  // namespace
}  // namespace vellora::platform::shell
