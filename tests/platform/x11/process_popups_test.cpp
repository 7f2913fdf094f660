// What GTK opens by itself for a window of this process (a tooltip, a menu, the file chooser, a
// dialog), opened while a capture runs on a private X server managed by openbox: each is on the
// screen and in no captured picture, though nobody told the capture its window id.
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include "platform/x11/excluded_windows.hpp"
#include "platform/x11/x11_desktop.hpp"
#include "support/private_x_server.hpp"

// Last: Xlib defines macros such as None that clash with other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

namespace vellora::platform::x11 {
namespace {

using namespace std::chrono_literals;

// Every popup paints this; the window that opens them paints kParent.
constexpr uint32_t kPopup = 0xff00ff;
constexpr uint32_t kParent = 0x20a040;

constexpr const char* kStyle = R"(
  * { background-color: #ff00ff; background-image: none; box-shadow: none; }
  window.opener, window.opener * { background-color: #20a040; }
)";

// A window manager on the private server, as on a desktop, so that dialogs get frames.
class WindowManager {
 public:
  WindowManager() {
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~WindowManager() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  // Whether it has announced itself on `display`'s root window (bounded wait).
  static bool running(Display* display) {
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    for (int i = 0; i < 200; ++i) {
      Atom type = None;
      int format = 0;
      unsigned long count = 0;
      unsigned long after = 0;
      unsigned char* data = nullptr;
      const bool found =
          XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW,
                             &type, &format, &count, &after, &data) == Success &&
          count == 1;
      if (data != nullptr) {
        XFree(data);
      }
      if (found) {
        return true;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
};

struct Popup {
  const char* name;
  // Opens the popup for `opener` (a button in a shown window); answers the widget to destroy
  // afterwards, if any.
  std::function<GtkWidget*(GtkWidget* opener)> open;
};

// Test names say which popup; gtest would print the function's bytes.
void PrintTo(const Popup& popup, std::ostream* out) {
  *out << popup.name;
}

void point_at(GtkWidget* widget) {
  GtkAllocation box;
  gtk_widget_get_allocation(widget, &box);
  int x = 0;
  int y = 0;
  gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
  Display* d = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, x + box.x + box.width / 2,
               y + box.y + box.height / 2);
  XFlush(d);
}

const Popup kPopups[] = {
    {"Tooltip",
     [](GtkWidget* opener) -> GtkWidget* {
       gtk_widget_set_tooltip_text(opener, "Covers keys, passwords and card numbers");
       point_at(opener);
       gtk_tooltip_trigger_tooltip_query(gdk_display_get_default());
       return nullptr;
     }},
    {"Menu",
     [](GtkWidget* opener) -> GtkWidget* {
       GtkWidget* menu = gtk_menu_new();
       for (const char* label : {"Screen 1", "Screen 2", "Stop sharing"}) {
         gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_menu_item_new_with_label(label));
       }
       gtk_widget_show_all(menu);
       gtk_menu_popup_at_widget(GTK_MENU(menu), opener, GDK_GRAVITY_SOUTH_WEST,
                                GDK_GRAVITY_NORTH_WEST, nullptr);
       return menu;
     }},
    {"FileChooser",
     [](GtkWidget* opener) -> GtkWidget* {
       GtkWidget* dialog = gtk_file_chooser_dialog_new(
           "Share files with your audience", GTK_WINDOW(gtk_widget_get_toplevel(opener)),
           GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel", GTK_RESPONSE_CANCEL, "_Open",
           GTK_RESPONSE_ACCEPT, nullptr);
       gtk_widget_show_all(dialog);
       return dialog;
     }},
    {"MessageDialog",
     [](GtkWidget* opener) -> GtkWidget* {
       GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(gtk_widget_get_toplevel(opener)),
                                                  GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_ERROR,
                                                  GTK_BUTTONS_CLOSE, "Couldn't share the file");
       gtk_widget_show_all(dialog);
       return dialog;
     }},
};

class ProcessPopups : public ::testing::TestWithParam<Popup> {
 protected:
  static void SetUpTestSuite() {
    server_ = new testing::PrivateXServer;
    if (server_->running()) {
      manager_ = new WindowManager;
      ready_ = gtk_init_check(nullptr, nullptr);
    }
  }
  static void TearDownTestSuite() {
    delete manager_;
    manager_ = nullptr;
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    if (!ready_ || (display_ = XOpenDisplay(nullptr)) == nullptr) {
      GTEST_SKIP() << "no X server with GTK";
    }
    ASSERT_TRUE(WindowManager::running(display_)) << "openbox didn't start";
    auto* css = gtk_css_provider_new();
    ASSERT_TRUE(gtk_css_provider_load_from_data(css, kStyle, -1, nullptr));
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_USER);
    g_object_unref(css);
    exclude_this_process_from_capture();
    desktop_ = open_desktop();
    monitor_ = desktop_->monitors().at(0);
  }
  void TearDown() override {
    if (display_ != nullptr) {
      XCloseDisplay(display_);
    }
  }

  static void pump() {
    while (gtk_events_pending()) {
      gtk_main_iteration();
    }
  }

  // Pixels of `colour` in a 32-bit picture, every second one each way.
  static int count(const uint8_t* bgra, size_t stride, int w, int h, uint32_t colour) {
    int n = 0;
    for (int y = 0; y < h; y += 2) {
      for (int x = 0; x < w; x += 2) {
        uint32_t p = 0;
        std::memcpy(&p, bgra + static_cast<size_t>(y) * stride + x * 4, 4);
        n += (p & 0xffffff) == colour;
      }
    }
    return n;
  }

  // Pixels of `colour` on the screen itself, as the server shows it.
  int on_screen(uint32_t colour) {
    XImage* image =
        XGetImage(display_, DefaultRootWindow(display_), 0, 0, 1920, 1080, AllPlanes, ZPixmap);
    if (image == nullptr) {
      return 0;
    }
    const int n = count(reinterpret_cast<const uint8_t*>(image->data),
                        static_cast<size_t>(image->bytes_per_line), 1920, 1080, colour);
    XDestroyImage(image);
    return n;
  }

  // Runs GTK until `colour` covers at least `least` sampled pixels of the screen (ten seconds).
  bool shown(uint32_t colour, int least) {
    for (int i = 0; i < 400; ++i) {
      pump();
      if (on_screen(colour) >= least) {
        return true;
      }
      std::this_thread::sleep_for(25ms);
    }
    return false;
  }

  // A picture grabbed now: the pointer is moved by a pixel so that there is something new.
  GrabbedFrame grab_now(ScreenCapture& capture) {
    Window root = None;
    Window child = None;
    int x = 0;
    int y = 0;
    int wx = 0;
    int wy = 0;
    unsigned mask = 0;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &x, &y, &wx, &wy, &mask);
    XWarpPointer(display_, None, None, 0, 0, 0, 0, x % 2 == 0 ? 1 : -1, 0);
    XSync(display_, False);
    for (int i = 0; i < 200; ++i) {
      pump();
      if (auto frame = capture.next_frame()) {
        return *frame;
      }
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "no new picture";
    return {};
  }

  static testing::PrivateXServer* server_;
  static WindowManager* manager_;
  static bool ready_;
  Display* display_ = nullptr;
  std::unique_ptr<Desktop> desktop_;
  MonitorEntry monitor_;
};

testing::PrivateXServer* ProcessPopups::server_ = nullptr;
WindowManager* ProcessPopups::manager_ = nullptr;
bool ProcessPopups::ready_ = false;

TEST_P(ProcessPopups, AreOnTheScreenAndInNoPicture) {
  const Popup& popup = GetParam();
  auto capture = desktop_->open_capture(monitor_);
  ASSERT_TRUE(capture->next_frame().has_value());

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_style_context_add_class(gtk_widget_get_style_context(window), "opener");
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
  gtk_window_move(GTK_WINDOW(window), 200, 150);
  GtkWidget* button = gtk_button_new_with_label("Go live");
  gtk_container_add(GTK_CONTAINER(window), button);
  gtk_widget_show_all(window);
  ASSERT_TRUE(shown(kParent, 1000)) << "the opening window never showed";

  GtkWidget* opened = popup.open(button);
  ASSERT_TRUE(shown(kPopup, 200)) << popup.name << " never showed";
  const GrabbedFrame picture = grab_now(*capture);
  ASSERT_NE(picture.bgra, nullptr);
  EXPECT_GE(on_screen(kPopup), 200) << "gone before the picture was taken";
  EXPECT_EQ(count(picture.bgra, picture.stride, picture.width, picture.height, kPopup), 0);
  EXPECT_EQ(count(picture.bgra, picture.stride, picture.width, picture.height, kParent), 0);

  if (opened != nullptr) {
    gtk_widget_destroy(opened);
  }
  gtk_widget_destroy(window);
  pump();
}

INSTANTIATE_TEST_SUITE_P(Kinds, ProcessPopups, ::testing::ValuesIn(kPopups),
                         [](const ::testing::TestParamInfo<Popup>& kind) {
                           return std::string(kind.param.name);
                         });

}  // namespace
}  // namespace vellora::platform::x11
