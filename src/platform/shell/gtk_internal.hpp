#pragma once
// What the files of the GTK window shell share: the shell, its windows and its open dialogs, and
// the signal handlers one file connects for another. Private to those files.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "base/log_targets.hpp"
#include "base/unicode.hpp"
#include "config/context.hpp"
#include "platform/shell/gtk_shell.hpp"
#include "platform/shell/router.hpp"

namespace vellora::platform::shell::gtk {

inline constexpr std::string_view target = log_targets::kMain;

Monitor monitor_info(GdkMonitor* monitor);

struct Task {
  std::function<void()> run;
  std::function<void()> cancel;
};

class GtkShell;

// One open dialog and its answer, which is given exactly once.
//
// The dialog is GTK's file chooser dialog, made here rather than through GTK's native dialog so
// that its key events can be reached (see on_chooser_key) and so that it is let go of only after
// the key press or click that answered it has been delivered. Where the desktop's portal is asked
// for (GTK_USE_PORTAL=1) it is the portal's dialog, shown by another process.
struct OpenFiles {
  GtkShell* shell = nullptr;
  GObject* chooser = nullptr;  // a GtkFileChooserDialog, or a GtkFileChooserNative on the portal
  bool portal = false;
  OpenFilesAnswer answer;

  static void close(GObject* chooser, bool portal) {
    if (portal) {
      gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser));
      g_object_unref(chooser);
    } else {
      // The dialog may have destroyed itself already (a close from the window manager does).
      gtk_widget_destroy(GTK_WIDGET(chooser));
      g_object_unref(chooser);
    }
  }

  void finish(std::vector<std::string> paths) {
    if (!answer)
      return;
    auto once = std::move(answer);
    answer = nullptr;
    once(std::move(paths));
  }
};

class GtkWindowHandle : public Window {
 public:
  GtkWindowHandle(GtkShell& shell, WindowOptions options) : shell_(shell), options_(options) {}
  const std::string& label() const override { return options_.label; }

  void show() override;
  void hide() override;
  void unminimize() override;
  void set_focus() override;
  void center() override;
  void set_size(LogicalSize size) override;
  void set_position(PhysicalPosition position) override;
  void close() override;
  double scale_factor() override;
  PhysicalPosition outer_position() override;
  PhysicalSize inner_size() override;
  PhysicalSize outer_size() override;
  bool is_visible() override;
  std::optional<Monitor> current_monitor() override;

  // UI thread only from here on.
  void alive() const {
    if (window == nullptr)
      throw Error("window " + options_.label + " no longer exists");
  }
  GtkWindow* gtk() const { return GTK_WINDOW(window); }
  void start_dragging();
  void toggle_maximize();
  // Maps the window, or for one that needs a compositing manager while none runs, keeps the wish.
  void map();

  GtkShell& shell_;
  WindowOptions options_;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // The last pointer press in the page, for moving the window with the pointer.
  guint press_button = 0;
  gint press_x = 0, press_y = 0;
  guint32 press_time = 0;
  bool dragging_files = false;
  // For a window that needs a compositing manager: shown as soon as one runs.
  bool wants_shown = false;
  // The X window while the widget has one.
  std::uint64_t native = 0;
};

// A closed window kept, hidden and with a blank page, for the next window of its kind.
struct SpareWindow {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WindowOptions options;
  std::uint64_t native = 0;
};

// Whether a window made with `b` can take over the widgets made for `a`: every option that is
// fixed when the widgets are made matches.
bool same_kind(const WindowOptions& a, const WindowOptions& b);

class GtkShell : public Shell, private BuiltinActions {
 public:
  explicit GtkShell(GtkShellOptions options) : options_(options) {}
  ~GtkShell() override { cancel_pending(); }

  void on_window_event(WindowEventListener listener) override { listener_ = std::move(listener); }
  void set_invoke_handler(InvokeHandler handler) override { handler_ = std::move(handler); }
  int run(const config::GeneratedContext& context, std::function<void(Shell&)> setup) override;

  std::shared_ptr<Window> window(std::string_view label) override {
    return sync([&]() -> std::shared_ptr<Window> {
      auto it = windows_.find(label);
      return it == windows_.end() ? nullptr : it->second;
    });
  }
  std::vector<std::string> window_labels() override {
    return sync([&] {
      std::vector<std::string> out;
      for (const auto& [label, w] : windows_)
        out.push_back(label);
      return out;
    });
  }
  std::shared_ptr<Window> create_window(const WindowOptions& options) override {
    return sync([&]() -> std::shared_ptr<Window> { return build(options); });
  }
  std::vector<Monitor> monitors() override {
    return sync([] {
      std::vector<Monitor> out;
      GdkDisplay* display = gdk_display_get_default();
      const int n = gdk_display_get_n_monitors(display);
      for (int i = 0; i < n; ++i)
        out.push_back(monitor_info(gdk_display_get_monitor(display, i)));
      return out;
    });
  }
  std::optional<Monitor> primary_monitor() override {
    return sync([]() -> std::optional<Monitor> {
      GdkDisplay* display = gdk_display_get_default();
      GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
      // X servers without a primary output: the first monitor stands in.
      if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
        monitor = gdk_display_get_monitor(display, 0);
      }
      if (monitor == nullptr)
        return std::nullopt;
      return monitor_info(monitor);
    });
  }

  void emit(std::string_view event, std::string json) override {
    enqueue({[this, event = unicode::sanitize_utf8(event), json = unicode::sanitize_utf8(json)] {
               for (const auto& [label, w] : windows_)
                 deliver(*w, event, json);
             },
             {}});
  }
  void open_files(OpenFilesDialog dialog, OpenFilesAnswer answer) override;
  void post(std::function<void()> task) override { enqueue({std::move(task), {}}); }
  bool on_ui_thread() const override { return std::this_thread::get_id() == ui_thread_.load(); }
  void exit(int code) override {
    enqueue({[this, code] {
               if (exiting_)
                 return;
               exiting_ = true;
               exit_code_ = code;
               // Destroy every window before the loop ends: listeners see each one go.
               std::vector<std::shared_ptr<GtkWindowHandle>> all;
               for (const auto& [label, w] : windows_)
                 all.push_back(w);
               for (const auto& w : all) {
                 if (w->window != nullptr)
                   gtk_widget_destroy(w->window);
               }
               drop_spares();
               gtk_main_quit();
             },
             {}});
  }

  // Runs `f` on the UI thread and waits for its result (or its exception).
  template <class F>
  auto sync(F&& f) -> decltype(f()) {
    if (on_ui_thread())
      return f();
    using R = decltype(f());
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    Task task{
        [promise, &f] {
          try {
            if constexpr (std::is_void_v<R>) {
              f();
              promise->set_value();
            } else {
              promise->set_value(f());
            }
          } catch (...) {
            promise->set_exception(std::current_exception());
          }
        },
        [promise] {
          promise->set_exception(std::make_exception_ptr(Error("the window shell has stopped")));
        }};
    if (!enqueue(std::move(task)))
      throw Error("the window shell has stopped");
    return future.get();
  }

  std::shared_ptr<GtkWindowHandle> find(const std::string& label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
  }

  // Whether a compositing manager runs on the screen; follows its coming and going.
  bool composited() const { return composited_; }
  void on_composited_changed();
  // Once per spell without a compositing manager, however many windows wait for one.
  void warn_no_compositor();

  // Closes a window that may be kept for reuse: hidden, its page blanked, its label free again
  // and its listener told it is gone, as if destroyed. False when it is not kept.
  bool keep_spare(GtkWindowHandle& w);
  // Destroys the kept windows.
  void drop_spares();

  // Signal handlers.
  void on_close_request(GtkWindowHandle& w, bool& refuse);
  void on_destroyed(GtkWindowHandle& w);
  void on_minimized(GtkWindowHandle& w);
  void on_realized(GtkWindowHandle& w);
  void on_unrealized(GtkWindowHandle& w);
  void on_page_message(GtkWindowHandle& w, JSCValue* value, WebKitScriptMessageReply* reply);
  void on_files(GtkWindowHandle& w, std::string_view event, std::vector<std::string> paths);
  void choose_for_page(GtkWindowHandle& w, WebKitFileChooserRequest* request);
  void serve(WebKitURISchemeRequest* request);
  WebKitWebView* automation_view();
  // A live view whose web process a new view joins; none for the first one.
  WebKitWebView* process_to_share();
  void deliver(GtkWindowHandle& w, const std::string& event, const std::string& json);

 private:
  bool enqueue(Task task) {
    {
      std::lock_guard lock(queue_mutex_);
      if (stopped_)
        return false;
      queue_.push_back(std::move(task));
    }
    // Always deferred, also on the UI thread: a task never runs inside the caller's handler.
    g_idle_add_full(G_PRIORITY_DEFAULT, &GtkShell::pump, this, nullptr);
    return true;
  }
  static gboolean pump(gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    for (;;) {
      Task task;
      {
        std::lock_guard lock(shell->queue_mutex_);
        if (shell->queue_.empty())
          break;
        task = std::move(shell->queue_.front());
        shell->queue_.pop_front();
      }
      task.run();
    }
    return G_SOURCE_REMOVE;
  }
  void cancel_pending() {
    std::deque<Task> left;
    {
      std::lock_guard lock(queue_mutex_);
      stopped_ = true;
      left.swap(queue_);
    }
    for (auto& task : left) {
      if (task.cancel)
        task.cancel();
    }
  }

  std::shared_ptr<GtkWindowHandle> build(const WindowOptions& options);
  // Gives a kept window of the same kind a new label and page.
  std::shared_ptr<GtkWindowHandle> reuse(SpareWindow spare, const WindowOptions& options);
  // The signals of a window's widgets, each connected with the window's handle.
  void connect(GtkWindowHandle& w, WebKitUserContentManager* content);
  // The window as the listener knows it goes: its label is free and the listener told.
  void forget(GtkWindowHandle& w);
  void show_open_dialog(const OpenFilesDialog& dialog, const std::shared_ptr<OpenFiles>& open,
                        bool several = true, GtkFileFilter* filter = nullptr);
  static void on_open_response(GObject* chooser, gint response, gpointer data);
  // BuiltinActions
  void start_dragging(const std::string& window) override {
    auto w = find(window);
    if (!w)
      throw Error("window " + window + " no longer exists");
    w->start_dragging();
  }
  void toggle_maximize(const std::string& window) override {
    auto w = find(window);
    if (!w)
      throw Error("window " + window + " no longer exists");
    w->toggle_maximize();
  }

  GtkShellOptions options_;
  WindowEventListener listener_;
  InvokeHandler handler_;
  const config::GeneratedContext* context_ = nullptr;
  std::string policy_;
  WebKitWebContext* web_context_ = nullptr;
  std::map<std::string, std::shared_ptr<GtkWindowHandle>, std::less<>> windows_;
  std::vector<SpareWindow> spares_;
  // Open dialogs still waiting for the person; answered as cancelled when the loop ends.
  std::vector<std::shared_ptr<OpenFiles>> open_dialogs_;
  std::atomic<std::thread::id> ui_thread_{};
  std::mutex queue_mutex_;
  std::deque<Task> queue_;
  bool stopped_ = false;
  bool exiting_ = false;
  int exit_code_ = 0;
  bool composited_ = true;
  bool warned_no_compositor_ = false;
};

// Signal handlers connected by another file than their own.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data);
gboolean on_run_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data);
gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer data);
void on_drag_leave(GtkWidget*, GdkDragContext* context, guint, gpointer data);
gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer);
void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint,
                  GtkSelectionData* selection, guint, guint time, gpointer data);
void on_scheme(WebKitURISchemeRequest* request, gpointer data);
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data);
void on_screen_composited(GdkScreen*, gpointer data);
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer);

// Leaves in the web view's right-click menu only what editing and reading text needs; true when
// nothing is left.
bool trim_context_menu(WebKitContextMenu* menu);

}  // namespace vellora::platform::shell::gtk
