#include "platform/shell/gtk_shell.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/async/affinity.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "base/unicode.hpp"
#include "base/window_labels.hpp"
#include "config/context.hpp"
#include "platform/shell/bridge_script.hpp"
#include "platform/shell/router.hpp"

namespace vellora::shell {

namespace {

constexpr std::string_view target = log_targets::kMain;
constexpr const char* handler_name = "vellora";

// A window the person cannot resize keeps the size the program gives it through size hints. GTK's
// own non-resizable mode sizes the window from the web view's natural size, which WebKit reports as
// the page's laid-out size: once a page has laid out, such a window could never shrink again.
void pin_size(GtkWindow* window, int width, int height) {
  GdkGeometry hints{};
  hints.min_width = hints.max_width = width;
  hints.min_height = hints.max_height = height;
  gtk_window_set_geometry_hints(window, nullptr, &hints,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

Monitor monitor_info(GdkMonitor* monitor) {
  GdkRectangle geometry{}, work{};
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  const int s = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return Monitor{model ? unicode::sanitize_utf8(model) : std::string(),
                 {geometry.x * s, geometry.y * s, geometry.width * s, geometry.height * s},
                 {work.x * s, work.y * s, work.width * s, work.height * s},
                 static_cast<double>(s)};
}

bool desktop_can_exclude_from_capture() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display))
    return false;
  int opcode = 0, event = 0, error = 0;
  return XQueryExtension(gdk_x11_display_get_xdisplay(display), "Composite", &opcode, &event,
                         &error) != 0;
}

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

  // Signal handlers.
  void on_close_request(GtkWindowHandle& w, bool& refuse);
  void on_destroyed(GtkWindowHandle& w);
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

// ---- the open dialog ----

void GtkShell::open_files(OpenFilesDialog dialog, OpenFilesAnswer answer) {
  auto open = std::make_shared<OpenFiles>();
  open->shell = this;
  open->answer = std::move(answer);
  const bool queued = enqueue(
      {[this, dialog = std::move(dialog), open] {
         try {
           show_open_dialog(dialog, open);
         } catch (const std::exception& e) {
           log::warn(target, "the open dialog could not be shown", {{"error", error_text(e)}});
           open->finish({});
         }
       },
       [open] { open->finish({}); }});
  if (!queued)
    open->finish({});
}

// Enter in the dialog's location field opens the typed path, and the field unrealises itself on
// the way; GTK still hands the key's release to it, the focused widget, and complains. A key event
// whose focused widget is no longer realised goes nowhere.
gboolean on_chooser_key(GtkWidget* dialog, GdkEventKey*, gpointer) {
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog));
  return focus != nullptr && !gtk_widget_get_realized(focus) ? TRUE : FALSE;
}

void GtkShell::show_open_dialog(const OpenFilesDialog& dialog,
                                const std::shared_ptr<OpenFiles>& open, bool several,
                                GtkFileFilter* filter) {
  GtkWindow* parent = nullptr;
  if (auto w = find(dialog.parent); w && w->window != nullptr)
    parent = GTK_WINDOW(w->window);
  const char* use_portal = g_getenv("GTK_USE_PORTAL");
  open->portal = use_portal != nullptr && use_portal[0] == '1';
  // No starting folder, no proposed name: the dialog opens where the desktop likes.
  if (open->portal) {
    auto* native = gtk_file_chooser_native_new(dialog.title.c_str(), parent,
                                               GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), parent != nullptr);
    open->chooser = G_OBJECT(native);
  } else {
    GtkWidget* chooser = gtk_file_chooser_dialog_new(
        dialog.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel", GTK_RESPONSE_CANCEL,
        "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    gtk_window_set_modal(GTK_WINDOW(chooser), parent != nullptr);
    g_signal_connect(chooser, "key-press-event", G_CALLBACK(on_chooser_key), nullptr);
    g_signal_connect(chooser, "key-release-event", G_CALLBACK(on_chooser_key), nullptr);
    open->chooser = G_OBJECT(g_object_ref(chooser));
  }
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(open->chooser), several);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(open->chooser), TRUE);
  if (filter != nullptr)
    gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(open->chooser), filter);
  g_signal_connect(open->chooser, "response", G_CALLBACK(&GtkShell::on_open_response), open.get());
  open_dialogs_.push_back(open);
  if (open->portal)
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(open->chooser));
  else
    gtk_widget_show(GTK_WIDGET(open->chooser));
}

void GtkShell::on_open_response(GObject* chooser, gint response, gpointer data) {
  auto* raw = static_cast<OpenFiles*>(data);
  GtkShell& shell = *raw->shell;
  auto it = std::find_if(shell.open_dialogs_.begin(), shell.open_dialogs_.end(),
                         [raw](const auto& o) { return o.get() == raw; });
  if (it == shell.open_dialogs_.end())
    return;
  std::shared_ptr<OpenFiles> open = *it;
  shell.open_dialogs_.erase(it);

  std::vector<std::string> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(chooser));
    for (GSList* f = files; f != nullptr; f = f->next) {
      // Entries without a local path (remote locations) cannot be opened for upload.
      if (gchar* path = g_file_get_path(G_FILE(f->data))) {
        paths.emplace_back(path);
        g_free(path);
      }
    }
    g_slist_free_full(files, g_object_unref);
  }
  g_signal_handlers_disconnect_by_data(chooser, raw);
  open->chooser = nullptr;
  // The key press or click that answered is still on its way through the dialog's widgets.
  auto release = [chooser, portal = open->portal] { OpenFiles::close(chooser, portal); };
  if (!shell.enqueue({release, release}))
    release();
  open->finish(std::move(paths));
}

// A file field of a page: the same dialog, with the field's own choice of one or several files and
// of their types, in place of the web view's own (GTK's native dialog).
void GtkShell::choose_for_page(GtkWindowHandle& w, WebKitFileChooserRequest* request) {
  g_object_ref(request);
  auto open = std::make_shared<OpenFiles>();
  open->shell = this;
  open->answer = [request](std::vector<std::string> paths) {
    if (paths.empty()) {
      webkit_file_chooser_request_cancel(request);
    } else {
      std::vector<const gchar*> list;
      for (const auto& path : paths)
        list.push_back(path.c_str());
      list.push_back(nullptr);
      webkit_file_chooser_request_select_files(request, list.data());
    }
    g_object_unref(request);
  };
  const bool several = webkit_file_chooser_request_get_select_multiple(request) != FALSE;
  try {
    show_open_dialog({several ? "Select Files" : "Select File", w.label()}, open, several,
                     webkit_file_chooser_request_get_mime_types_filter(request));
  } catch (const std::exception& e) {
    log::warn(target, "the open dialog could not be shown", {{"error", error_text(e)}});
    open->finish({});
  }
}

// ---- window operations ----

void GtkWindowHandle::map() {
  if (options_.needs_compositor && !shell_.composited()) {
    wants_shown = true;
    shell_.warn_no_compositor();
    return;
  }
  wants_shown = options_.needs_compositor;
  gtk_widget_show(window);
}
void GtkWindowHandle::show() {
  shell_.sync([&] {
    alive();
    map();
  });
}
void GtkWindowHandle::hide() {
  shell_.sync([&] {
    alive();
    wants_shown = false;
    gtk_widget_hide(window);
  });
}
void GtkWindowHandle::unminimize() {
  shell_.sync([&] {
    alive();
    gtk_window_deiconify(gtk());
  });
}
void GtkWindowHandle::set_focus() {
  shell_.sync([&] {
    alive();
    gtk_window_present_with_time(gtk(), GDK_CURRENT_TIME);
  });
}
void GtkWindowHandle::center() {
  shell_.sync([&] {
    alive();
    auto monitor = current_monitor();
    if (!monitor)
      throw Error("the window's monitor is unknown");
    const auto outer = outer_size();
    const double s = scale_factor();
    const auto& wa = monitor->work_area;
    gtk_window_move(gtk(), to_pixels((wa.x + (wa.w - outer.width) / 2.0) / s),
                    to_pixels((wa.y + (wa.h - outer.height) / 2.0) / s));
  });
}
void GtkWindowHandle::set_size(LogicalSize size) {
  shell_.sync([&] {
    alive();
    const int w = std::max(1, to_pixels(size.width)), h = std::max(1, to_pixels(size.height));
    if (!options_.resizable)
      pin_size(gtk(), w, h);
    gtk_window_resize(gtk(), w, h);
  });
}
void GtkWindowHandle::set_position(PhysicalPosition position) {
  shell_.sync([&] {
    alive();
    const double s = gtk_widget_get_scale_factor(window);
    gtk_window_move(gtk(), to_pixels(position.x / s), to_pixels(position.y / s));
  });
}
void GtkWindowHandle::close() {
  shell_.sync([&] {
    alive();
    bool refuse = false;
    shell_.on_close_request(*this, refuse);
    if (!refuse && window != nullptr)
      gtk_widget_destroy(window);
  });
}
double GtkWindowHandle::scale_factor() {
  return shell_.sync([&] {
    alive();
    return static_cast<double>(gtk_widget_get_scale_factor(window));
  });
}
PhysicalPosition GtkWindowHandle::outer_position() {
  return shell_.sync([&] {
    alive();
    const int s = gtk_widget_get_scale_factor(window);
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (gdk == nullptr) {
      gint x = 0, y = 0;
      gtk_window_get_position(gtk(), &x, &y);
      return PhysicalPosition{x * s, y * s};
    }
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    return PhysicalPosition{frame.x * s, frame.y * s};
  });
}
PhysicalSize GtkWindowHandle::inner_size() {
  return shell_.sync([&] {
    alive();
    const int s = gtk_widget_get_scale_factor(window);
    gint w = 0, h = 0;
    gtk_window_get_size(gtk(), &w, &h);
    return PhysicalSize{w * s, h * s};
  });
}
PhysicalSize GtkWindowHandle::outer_size() {
  return shell_.sync([&] {
    alive();
    const int s = gtk_widget_get_scale_factor(window);
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (gdk == nullptr) {
      gint w = 0, h = 0;
      gtk_window_get_size(gtk(), &w, &h);
      return PhysicalSize{w * s, h * s};
    }
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    return PhysicalSize{frame.width * s, frame.height * s};
  });
}
bool GtkWindowHandle::is_visible() {
  return shell_.sync([&] {
    alive();
    return gtk_widget_get_visible(window) != FALSE;
  });
}
std::optional<Monitor> GtkWindowHandle::current_monitor() {
  return shell_.sync([&]() -> std::optional<Monitor> {
    alive();
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (gdk == nullptr)
      return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_display_get_default(), gdk);
    if (monitor == nullptr)
      return std::nullopt;
    return monitor_info(monitor);
  });
}
void GtkWindowHandle::start_dragging() {
  alive();
  // A move asked for after the button went up again would stick the window to the pointer.
  if (press_button == 0)
    throw Error("no pointer press to drag with");
  gtk_window_begin_move_drag(gtk(), static_cast<gint>(press_button), press_x, press_y, press_time);
}
void GtkWindowHandle::toggle_maximize() {
  alive();
  if (!options_.maximizable)
    return;
  if (gtk_window_is_maximized(gtk())) {
    gtk_window_unmaximize(gtk());
  } else {
    gtk_window_maximize(gtk());
  }
}

// ---- signal trampolines ----

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<GtkWindowHandle*>(data);
  bool refuse = false;
  w->shell_.on_close_request(*w, refuse);
  return refuse ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<GtkWindowHandle*>(data);
  w->shell_.on_destroyed(*w);
}

void on_realize(GtkWidget*, gpointer data) {
  auto* w = static_cast<GtkWindowHandle*>(data);
  w->shell_.on_realized(*w);
}

void on_unrealize(GtkWidget*, gpointer data) {
  auto* w = static_cast<GtkWindowHandle*>(data);
  w->shell_.on_unrealized(*w);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* w = static_cast<GtkWindowHandle*>(data);
  w->shell_.on_page_message(*w, value, reply);
  return TRUE;
}

gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* w = static_cast<GtkWindowHandle*>(data);
  if (event->type == GDK_BUTTON_PRESS) {
    w->press_button = event->button;
    w->press_x = static_cast<gint>(event->x_root);
    w->press_y = static_cast<gint>(event->y_root);
    w->press_time = event->time;
  }
  return FALSE;
}

gboolean on_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* w = static_cast<GtkWindowHandle*>(data);
  if (event->button == w->press_button)
    w->press_button = 0;
  return FALSE;
}

// A transparent window's surface keeps what was drawn before: every paint starts from clear, or
// the page's new frame lands on top of its old ones.
gboolean on_draw_clear(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;
}

// A window that must stay above the others but that the window manager does not stack: raised
// again whenever another window comes over it.
gboolean on_visibility(GtkWidget* widget, GdkEventVisibility* event, gpointer) {
  if (event->state != GDK_VISIBILITY_UNOBSCURED) {
    if (GdkWindow* gdk = gtk_widget_get_window(widget))
      gdk_window_raise(gdk);
  }
  return FALSE;
}

void on_screen_composited(GdkScreen*, gpointer data) {
  static_cast<GtkShell*>(data)->on_composited_changed();
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri != nullptr && is_app_uri(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        // The address itself may be a private link; it is not logged.
        log::warn(target, "refused to navigate away from the app's pages");
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      log::warn(target, "refused to open a new window from a page");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

gboolean on_run_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
  auto* w = static_cast<GtkWindowHandle*>(data);
  w->shell_.choose_for_page(*w, request);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

bool offers_files(GdkDragContext* context) {
  for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next) {
    gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(t->data));
    const bool uris = g_strcmp0(name, "text/uri-list") == 0;
    g_free(name);
    if (uris)
      return true;
  }
  return false;
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time,
                        gpointer data) {
  if (!offers_files(context))
    return FALSE;
  auto* w = static_cast<GtkWindowHandle*>(data);
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  const bool first = !w->dragging_files;
  w->dragging_files = true;
  w->shell_.on_files(*w, first ? "shell:drag-enter" : "shell:drag-over", {});
  return TRUE;
}

void on_drag_leave(GtkWidget*, GdkDragContext* context, guint, gpointer data) {
  auto* w = static_cast<GtkWindowHandle*>(data);
  if (!w->dragging_files || !offers_files(context))
    return;
  w->dragging_files = false;
  w->shell_.on_files(*w, "shell:drag-leave", {});
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                      gpointer) {
  if (!offers_files(context))
    return FALSE;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint,
                  GtkSelectionData* selection, guint, guint time, gpointer data) {
  if (!offers_files(context))
    return;
  auto* w = static_cast<GtkWindowHandle*>(data);
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(selection);
  for (gchar** u = uris; u != nullptr && *u != nullptr; ++u) {
    gchar* path = g_filename_from_uri(*u, nullptr, nullptr);
    if (path != nullptr)
      paths.push_back(unicode::sanitize_utf8(path));
    g_free(path);
  }
  g_strfreev(uris);
  gtk_drag_finish(context, TRUE, FALSE, time);
  // The page itself never sees the drop: it would navigate to the file.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  w->dragging_files = false;
  w->shell_.on_files(*w, "shell:drag-drop", std::move(paths));
}

void on_scheme(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<GtkShell*>(data)->serve(request);
}

WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<GtkShell*>(data)->automation_view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Vellora");
  webkit_application_info_set_version(info, 0, 25, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), data);
}

// ---- shell ----

std::string property_text(JSCValue* object, const char* name) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  std::string out;
  if (v != nullptr && jsc_value_is_string(v)) {
    gchar* s = jsc_value_to_string(v);
    out = s ? s : "";
    g_free(s);
  }
  if (v != nullptr)
    g_object_unref(v);
  return out;
}

void GtkShell::on_page_message(GtkWindowHandle& w, JSCValue* value,
                               WebKitScriptMessageReply* reply) {
  webkit_script_message_reply_ref(reply);
  JSCContext* js = jsc_value_get_context(value);
  g_object_ref(js);
  // The page's promise is answered on the UI thread, whichever thread replies.
  auto answer = [this, reply, js](bool ok, std::string text) {
    auto send = [reply, js, ok, text = unicode::sanitize_utf8(text)] {
      JSCValue* object = jsc_value_new_object(js, nullptr, nullptr);
      JSCValue* flag = jsc_value_new_boolean(js, ok);
      JSCValue* body = jsc_value_new_string(js, text.c_str());
      jsc_value_object_set_property(object, "ok", flag);
      jsc_value_object_set_property(object, "value", body);
      webkit_script_message_reply_return_value(reply, object);
      g_object_unref(body);
      g_object_unref(flag);
      g_object_unref(object);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    };
    if (on_ui_thread()) {
      send();
    } else if (!enqueue({send, {}})) {
      // The loop is gone; the page goes with it.
    }
  };

  PageCall call;
  call.window = w.label();
  const char* uri = w.view != nullptr ? webkit_web_view_get_uri(w.view) : nullptr;
  call.own_origin = uri != nullptr && is_app_uri(uri);
  call.reply = answer;
  if (!jsc_value_is_object(value)) {
    answer(false, json_quote("invalid command call"));
    return;
  }
  call.name = property_text(value, "cmd");
  call.event = property_text(value, "event");
  call.event_payload = property_text(value, "payload");
  JSCValue* bytes = jsc_value_object_get_property(value, "bytes");
  const bool has_bytes = bytes != nullptr && !jsc_value_is_undefined(bytes);
  const bool bytes_text = has_bytes && jsc_value_is_string(bytes);
  if (bytes != nullptr)
    g_object_unref(bytes);
  if (has_bytes) {
    auto decoded = bytes_text ? page_bytes(property_text(value, "bytes")) : std::nullopt;
    if (!decoded) {
      answer(false, json_quote("invalid command call"));
      return;
    }
    call.payload = std::move(*decoded);
  } else {
    std::string args = property_text(value, "args");
    call.payload = args.empty() ? std::string("{}") : std::move(args);
  }
  route(context_->permissions, handler_, *this, std::move(call));
}

void GtkShell::deliver(GtkWindowHandle& w, const std::string& event, const std::string& json) {
  if (w.view == nullptr)
    return;
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "event", "s", event.c_str());
  g_variant_dict_insert(&args, "payload", "s", json.c_str());
  // Event and payload reach the page as arguments, never as script text.
  webkit_web_view_call_async_javascript_function(
      w.view, "const shell = window.__VELLORA_SHELL__; if (shell) shell.__deliver(event, payload);",
      -1, g_variant_dict_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
}

void GtkShell::on_files(GtkWindowHandle& w, std::string_view event,
                        std::vector<std::string> paths) {
  std::string json = "null";
  if (event == "shell:drag-drop") {
    json = "{\"paths\":[";
    for (size_t i = 0; i < paths.size(); ++i) {
      if (i > 0)
        json += ",";
      json += json_quote(paths[i]);
    }
    json += "]}";
    if (listener_) {
      auto self = find(w.label());
      WindowEvent dropped(WindowEventKind::files_dropped, std::move(paths));
      if (self)
        listener_(*self, dropped);
    }
  }
  deliver(w, std::string(event), json);
}

void GtkShell::warn_no_compositor() {
  if (std::exchange(warned_no_compositor_, true))
    return;
  log::warn(target,
            "no compositing manager runs, so the see-through windows stay hidden until one starts "
            "(without one they would black out the screen)");
}

void GtkShell::on_composited_changed() {
  composited_ = gdk_screen_is_composited(gdk_screen_get_default()) != FALSE;
  if (composited_)
    warned_no_compositor_ = false;
  std::vector<std::shared_ptr<GtkWindowHandle>> waiting;
  for (const auto& [label, w] : windows_) {
    if (w->window != nullptr && w->options_.needs_compositor && w->wants_shown)
      waiting.push_back(w);
  }
  for (const auto& w : waiting) {
    if (composited_) {
      gtk_widget_show(w->window);
    } else {
      gtk_widget_hide(w->window);
      warn_no_compositor();
    }
  }
}

void GtkShell::on_close_request(GtkWindowHandle& w, bool& refuse) {
  auto self = find(w.label());
  if (!self || !listener_ || exiting_)
    return;
  WindowEvent event(WindowEventKind::close_requested);
  listener_(*self, event);
  refuse = event.close_refused();
}

void GtkShell::on_destroyed(GtkWindowHandle& w) {
  auto self = find(w.label());
  w.window = nullptr;
  w.view = nullptr;
  if (!self)
    return;
  windows_.erase(w.label());
  WindowEvent event(WindowEventKind::destroyed);
  if (listener_)
    listener_(*self, event);
  // The widget's signals may still fire while GTK finishes tearing it down: the handle they
  // point to stays until the loop's next turn.
  enqueue({[self] {}, {}});
}

void GtkShell::on_realized(GtkWindowHandle& w) {
  GdkWindow* native = w.window != nullptr ? gtk_widget_get_window(w.window) : nullptr;
  if (native == nullptr || !GDK_IS_X11_WINDOW(native))
    return;
  w.native = gdk_x11_window_get_xid(native);
  if (options_.own_windows.made)
    options_.own_windows.made(w.native);
}

void GtkShell::on_unrealized(GtkWindowHandle& w) {
  const std::uint64_t native = std::exchange(w.native, 0);
  if (native != 0 && options_.own_windows.gone)
    options_.own_windows.gone(native);
}

void GtkShell::serve(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const auto* asset = context_->assets.resolve(path != nullptr ? path : "/");
  if (asset == nullptr) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  std::vector<std::uint8_t> body;
  try {
    body = config::decompress(asset->compressed);
  } catch (const std::exception& e) {
    log::error(target, "couldn't unpack an interface file", {{"error", error_text(e)}});
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "broken page");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const auto size = static_cast<gint64>(body.size());
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  const std::string type(config::content_type(asset->path));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  if (config::is_html(asset->path)) {
    soup_message_headers_append(headers, "Content-Security-Policy", policy_.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

WebKitWebView* GtkShell::process_to_share() {
  if (auto main = find(std::string(window_labels::kMain)); main && main->view != nullptr)
    return main->view;
  for (const auto& [label, w] : windows_) {
    if (w->view != nullptr)
      return w->view;
  }
  return nullptr;
}

WebKitWebView* GtkShell::automation_view() {
  auto main = find(std::string(window_labels::kMain));
  if (!main || main->view == nullptr)
    return nullptr;
  return main->view;
}

std::shared_ptr<GtkWindowHandle> GtkShell::build(const WindowOptions& options) {
  if (options.label.empty())
    throw Error("a window needs a label");
  if (windows_.contains(options.label)) {
    throw Error("a window labelled " + options.label + " already exists");
  }
  if (options.exclude_from_capture && !desktop_can_exclude_from_capture()) {
    throw Error("this desktop can't keep a window out of screen capture (no Composite extension)");
  }
  auto w = std::make_shared<GtkWindowHandle>(*this, options);

  // A window that takes no pointer input is one the window manager leaves alone (override
  // redirect): a frame around it would take the clicks it lets through, and it must never get
  // the focus, a taskbar button or a place in the window switcher.
  GtkWidget* window =
      gtk_window_new(options.ignore_cursor_events ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), std::max(1, to_pixels(options.size.width)),
                              std::max(1, to_pixels(options.size.height)));
  if (options.min_size) {
    GdkGeometry hints{};
    hints.min_width = to_pixels(options.min_size->width);
    hints.min_height = to_pixels(options.min_size->height);
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (!options.resizable)
    pin_size(GTK_WINDOW(window), std::max(1, to_pixels(options.size.width)),
             std::max(1, to_pixels(options.size.height)));
  gtk_window_set_decorated(GTK_WINDOW(window), options.decorated);
  gtk_window_set_keep_above(GTK_WINDOW(window), options.always_on_top);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), options.skip_taskbar);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(window), options.skip_taskbar);
  gtk_window_set_focus_on_map(GTK_WINDOW(window), options.focus_when_shown);
  if (options.maximized)
    gtk_window_maximize(GTK_WINDOW(window));
  if (options.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) {
      gtk_widget_set_visual(window, visual);
    }
    gtk_widget_set_app_paintable(window, TRUE);
    g_signal_connect(window, "draw", G_CALLBACK(on_draw_clear), nullptr);
  }
  if (options.ignore_cursor_events) {
    gtk_widget_add_events(window, GDK_VISIBILITY_NOTIFY_MASK);
    g_signal_connect(window, "visibility-notify-event", G_CALLBACK(on_visibility), nullptr);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(
      bridge_script(options.label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler_name,
                                                                         nullptr);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(
      settings, options_.acceleration == WebAcceleration::never
                    ? WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER
                    : WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND);
  if (options_.automation) {
    // Tests read the page's console (policy violations among it) from standard output.
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  }

  // Every page is the program's own, from one origin: they share one web process, which saves a
  // whole engine's memory per window. Each view keeps its own content manager, so the bridge that
  // names the calling window is still the one of the page that called.
  // A related view brings its web context and its automation along; WebKit refuses to be given
  // them again.
  WebKitWebView* related = process_to_share();
  auto* view = WEBKIT_WEB_VIEW(
      related != nullptr
          ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                         content, "settings", settings, nullptr)
          : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                         content, "settings", settings, "is-controlled-by-automation",
                         options_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  if (options.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  w->window = window;
  w->view = view;
  GtkWindowHandle* raw = w.get();
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), raw);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), raw);
  g_signal_connect(window, "realize", G_CALLBACK(on_realize), raw);
  g_signal_connect(window, "unrealize", G_CALLBACK(on_unrealize), raw);
  g_signal_connect(content, "script-message-with-reply-received::vellora", G_CALLBACK(on_message),
                   raw);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_press), raw);
  g_signal_connect(view, "button-release-event", G_CALLBACK(on_release), raw);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), raw);
  g_signal_connect(view, "create", G_CALLBACK(on_create), raw);
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), raw);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), raw);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), raw);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), raw);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data), raw);
  windows_.emplace(options.label, w);

  std::string page = options.page;
  while (!page.empty() && page.front() == '/')
    page.erase(page.begin());
  webkit_web_view_load_uri(view, (std::string(app_origin) + "/" + page).c_str());

  gtk_widget_show(GTK_WIDGET(view));
  if (!options.ignore_cursor_events && (!options.maximizable || !options.minimizable)) {
    // The window manager drops the buttons and actions the window does not offer.
    gtk_widget_realize(window);
    int functions = GDK_FUNC_MOVE | GDK_FUNC_CLOSE;
    if (options.resizable)
      functions |= GDK_FUNC_RESIZE;
    if (options.minimizable)
      functions |= GDK_FUNC_MINIMIZE;
    if (options.maximizable)
      functions |= GDK_FUNC_MAXIMIZE;
    gdk_window_set_functions(gtk_widget_get_window(window), static_cast<GdkWMFunction>(functions));
  }
  if (options.ignore_cursor_events) {
    gtk_widget_realize(window);
    cairo_region_t* none = cairo_region_create();
    gtk_widget_input_shape_combine_region(window, none);
    cairo_region_destroy(none);
  }
  if (options.visible)
    w->map();
  return w;
}

int GtkShell::run(const config::GeneratedContext& context, std::function<void(Shell&)> setup) {
  ui_thread_ = std::this_thread::get_id();
  const async::UiThreadScope ui_thread;
  if (!gtk_init_check(nullptr, nullptr))
    throw Error("couldn't open the display");
  context_ = &context;
  policy_ = context.page_policy();

  GdkPixbuf* icon = gdk_pixbuf_new_from_data(context.icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                             config::Icon::size, config::Icon::size,
                                             config::Icon::size * 4, nullptr, nullptr);
  gtk_window_set_default_icon(icon);
  g_object_unref(icon);

  gchar* data_dir = g_build_filename(g_get_user_data_dir(), context.config.identifier.c_str(),
                                     "webview", nullptr);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), context.config.identifier.c_str(),
                                      "webview", nullptr);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  g_free(data_dir);
  g_free(cache_dir);
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(web_context_, std::string(app_scheme).c_str(), on_scheme,
                                         this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(app_scheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              std::string(app_scheme).c_str());
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  GdkScreen* screen = gdk_screen_get_default();
  composited_ = gdk_screen_is_composited(screen) != FALSE;
  g_signal_connect(screen, "composited-changed", G_CALLBACK(on_screen_composited), this);

  build(main_window(context));

  if (setup)
    setup(*this);
  gtk_main();
  for (auto& open : std::exchange(open_dialogs_, {})) {
    open->finish({});
    if (open->chooser != nullptr) {
      g_signal_handlers_disconnect_by_data(open->chooser, open.get());
      OpenFiles::close(std::exchange(open->chooser, nullptr), open->portal);
    }
  }
  g_signal_handlers_disconnect_by_data(screen, this);
  cancel_pending();
  windows_.clear();
  g_object_unref(web_context_);
  web_context_ = nullptr;
  return exit_code_;
}

}  // namespace

std::unique_ptr<Shell> make_gtk_shell(GtkShellOptions options) {
  return std::make_unique<GtkShell>(options);
}

}  // namespace vellora::shell
