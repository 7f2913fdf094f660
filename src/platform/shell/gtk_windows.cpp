// The GTK shell's windows: each one a GTK window holding a web view, made, operated and
// followed through its signals.
#include "platform/shell/gtk_internal.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/log.hpp"
#include "base/window_labels.hpp"
#include "platform/shell/bridge_script.hpp"

namespace vellora::platform::shell::gtk {

namespace {

// The signal that connect attaches to the content manager carries this same name after its "::";
// the two must be changed together.
constexpr const char* handler_name = "vellora";

// A window the person cannot resize keeps the size the program gives it through size hints. GTK's
// own non-resizable mode sizes the window from the web view's natural size, which WebKit reports as
// the page's laid-out size: once a page has laid out, such a window could never shrink again.
void pin_size(GtkWindow* window, int width, int height) {
  // With equal minimum and maximum, such as 400 by 300 for both, the window has one possible size.
  // Every later change of size must therefore pin the new size before it resizes.
  GdkGeometry hints{};
  hints.min_width = hints.max_width = width;
  hints.min_height = hints.max_height = height;
  gtk_window_set_geometry_hints(window, nullptr, &hints,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

// Asks the X server whether it has the Composite extension. On a display that is not X11 the
// answer is no, and build then refuses a window that must stay out of captures.
bool desktop_can_exclude_from_capture() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display))
    return false;
  int opcode = 0, event = 0, error = 0;
  return XQueryExtension(gdk_x11_display_get_xdisplay(display), "Composite", &opcode, &event,
                         &error) != 0;
}

// A close from the window manager. TRUE stops GTK from destroying the window, FALSE lets it go on.
// This way ends in on_destroyed and does not pass through keep_spare, as GtkWindowHandle::close
// does.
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

// Only the step into the minimised state counts: GTK reports every change of the state flags.
gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  // Both tests are needed: a minimised window that changes some other flag still has the iconified
  // bit in its new state, but not in the changed mask.
  if ((event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) != 0 &&
      (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0) {
    auto* w = static_cast<GtkWindowHandle*>(data);
    w->shell_.on_minimized(*w);
  }
  return FALSE;
}

void on_realize(GtkWidget*, gpointer data) {
  auto* w = static_cast<GtkWindowHandle*>(data);
  w->shell_.on_realized(*w);
}

void on_unrealize(GtkWidget*, gpointer data) {
  auto* w = static_cast<GtkWindowHandle*>(data);
  w->shell_.on_unrealized(*w);
}

gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* w = static_cast<GtkWindowHandle*>(data);
  // A double click also sends its own event type after the plain presses; those are skipped. The
  // position is kept in root coordinates because the move in start_dragging is given in them.
  if (event->type == GDK_BUTTON_PRESS) {
    w->press_button = event->button;
    w->press_x = static_cast<gint>(event->x_root);
    w->press_y = static_cast<gint>(event->y_root);
    w->press_time = event->time;
  }
  // FALSE lets the press go on to the page.
  return FALSE;
}

gboolean on_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* w = static_cast<GtkWindowHandle*>(data);
  // Only the button pressed last counts. Press 1, then 3: releasing 1 leaves 3 remembered, and
  // releasing 3 sets it to 0, after which start_dragging refuses.
  if (event->button == w->press_button)
    w->press_button = 0;
  return FALSE;
}

// A transparent window's surface keeps what was drawn before: every paint starts from clear, or
// the page's new frame lands on top of its old ones.
gboolean on_draw_clear(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_save(cr);
  // The source operator replaces the pixels together with their alpha. With the default operator,
  // painting a fully clear colour would change nothing.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  // FALSE lets GTK go on and draw the web view over the cleared surface.
  return FALSE;
}

// A window that must stay above the others but that the window manager does not stack: raised
// again whenever another window comes over it.
gboolean on_visibility(GtkWidget* widget, GdkEventVisibility* event, gpointer) {
  // Partly covered counts as well as fully covered. These events arrive because build adds the
  // visibility mask to such windows.
  if (event->state != GDK_VISIBILITY_UNOBSCURED) {
    if (GdkWindow* gdk = gtk_widget_get_window(widget))
      gdk_window_raise(gdk);
  }
  return FALSE;
}

// Keeps each web view on the app's own pages. TRUE tells WebKit that the decision has been made
// here; FALSE leaves it to WebKit's default handling.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // A request without an address is refused like a foreign one.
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

// Returning no view means that a page's request for a new window opens nothing.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

// The bridge names the window whose page calls: each window's content manager holds it with the
// window's own label.
void add_bridge(WebKitUserContentManager* content, const std::string& label) {
  // Injected at document start, so the bridge is there before the page's own scripts run, and in
  // the top frame only, so a nested frame does not get it.
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script(label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// Leading slashes are dropped because one is added back: "/index.html" and "index.html" both
// become the origin followed by "/index.html". An empty page loads the origin's root.
void load_page(WebKitWebView* view, std::string page) {
  while (!page.empty() && page.front() == '/')
    page.erase(page.begin());
  webkit_web_view_load_uri(view, (std::string(app_origin) + "/" + page).c_str());
}

// Windows kept for reuse at most: more than a desktop has displays is rare, and each one keeps a
// web view.
constexpr std::size_t kMaxSpares = 4;

}  // namespace

// GDK reports monitors in logical units, while Monitor holds physical pixels, so everything is
// multiplied by the scale. A monitor of 1920 by 1080 units at scale 2 becomes 3840 by 2160. A
// monitor without a model gets an empty name.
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

void on_screen_composited(GdkScreen*, gpointer data) {
  static_cast<GtkShell*>(data)->on_composited_changed();
}

// Must run on the UI thread with a live window; show, build and reuse all come through here.
void GtkWindowHandle::map() {
  if (options_.needs_compositor && !shell_.composited()) {
    wants_shown = true;
    shell_.warn_no_compositor();
    return;
  }
  // The wish stays set for a window that needs a compositing manager even once it is shown, so
  // that on_composited_changed can hide it when the manager stops and show it again later.
  wants_shown = options_.needs_compositor;
  gtk_widget_show(window);
}
// Like the other operations here, it may be called from another thread: sync runs the body on the
// UI thread and rethrows there-raised errors, such as that of alive(), to the caller.
void GtkWindowHandle::show() {
  shell_.sync([&] {
    alive();
    map();
  });
}
void GtkWindowHandle::hide() {
  shell_.sync([&] {
    alive();
    // The wish is dropped too, or a compositing manager starting later would bring the hidden
    // window back.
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
// The nested calls to current_monitor, outer_size and scale_factor run at once, since sync calls
// straight through when already on the UI thread. A window that has no GDK window yet has no known
// monitor, and centring it throws.
void GtkWindowHandle::center() {
  shell_.sync([&] {
    alive();
    auto monitor = current_monitor();
    if (!monitor)
      throw Error("the window's monitor is unknown");
    const auto outer = outer_size();
    const double s = scale_factor();
    const auto& wa = monitor->work_area;
    // The sums are in physical pixels, while GTK moves windows in logical units, hence the
    // division by the scale. With a work area from 0 to 3840, an outer width of 1600 and scale 2,
    // the left edge is 1120 pixels, or 560 units.
    gtk_window_move(gtk(), to_pixels((wa.x + (wa.w - outer.width) / 2.0) / s),
                    to_pixels((wa.y + (wa.h - outer.height) / 2.0) / s));
  });
}
void GtkWindowHandle::set_size(LogicalSize size) {
  shell_.sync([&] {
    alive();
    // GTK needs sizes above zero, so a size of 0 becomes 1.
    const int w = std::max(1, to_pixels(size.width)), h = std::max(1, to_pixels(size.height));
    // Pinned before the resize: the hints of the old size would otherwise hold the window to it.
    if (!options_.resizable)
      pin_size(gtk(), w, h);
    gtk_window_resize(gtk(), w, h);
  });
}
// Takes physical pixels and gives GTK logical units: at scale 2, x = 300 becomes 150.
void GtkWindowHandle::set_position(PhysicalPosition position) {
  shell_.sync([&] {
    alive();
    const double s = gtk_widget_get_scale_factor(window);
    gtk_window_move(gtk(), to_pixels(position.x / s), to_pixels(position.y / s));
  });
}
// Asks the listener first, then keeps the window as a spare if it can, and destroys it otherwise.
// Either way the listener hears that the window is destroyed.
void GtkWindowHandle::close() {
  shell_.sync([&] {
    alive();
    bool refuse = false;
    shell_.on_close_request(*this, refuse);
    // The window is tested again because the listener has run in between and may already have
    // brought about its end.
    if (!refuse && window != nullptr && !shell_.keep_spare(*this))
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
    // Before the window is realized there is no GDK window and so no frame to measure; GTK's own
    // idea of the position is used.
    if (gdk == nullptr) {
      gint x = 0, y = 0;
      gtk_window_get_position(gtk(), &x, &y);
      return PhysicalPosition{x * s, y * s};
    }
    // The frame extents include the border and title bar that the window manager adds.
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    return PhysicalPosition{frame.x * s, frame.y * s};
  });
}
// The size without the window manager's frame, in physical pixels: 800 by 600 units at scale 2
// give 1600 by 1200.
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
    // Until the window is realized, the outer size is the inner size, as no frame is known.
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
// Reads the widget's own flag, so a minimised window still counts as visible.
bool GtkWindowHandle::is_visible() {
  return shell_.sync([&] {
    alive();
    return gtk_widget_get_visible(window) != FALSE;
  });
}
// Empty while the window has no GDK window or GDK knows no monitor for it; center turns that into
// an error.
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
// Hands the move to the window manager with the button, place and time that on_press recorded.
void GtkWindowHandle::start_dragging() {
  alive();
  // A move asked for after the button went up again would stick the window to the pointer.
  if (press_button == 0)
    throw Error("no pointer press to drag with");
  gtk_window_begin_move_drag(gtk(), static_cast<gint>(press_button), press_x, press_y, press_time);
}
// Does nothing, without an error, for a window that may not be maximised.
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

void GtkShell::warn_no_compositor() {
  // exchange returns the old value: the first call gets false and logs, later ones get true and
  // return. on_composited_changed resets it when a manager starts.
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
  // Collected first because showing and hiding run signal handlers that may change windows_. The
  // shared pointers keep the handles alive meanwhile.
  std::vector<std::shared_ptr<GtkWindowHandle>> waiting;
  for (const auto& [label, w] : windows_) {
    if (w->window != nullptr && w->options_.needs_compositor && w->wants_shown)
      waiting.push_back(w);
  }
  for (const auto& w : waiting) {
    if (composited_) {
      gtk_widget_show(w->window);
    } else {
      // Hidden directly and not through hide(), which would clear wants_shown; the window then
      // comes back when the next manager starts.
      gtk_widget_hide(w->window);
      warn_no_compositor();
    }
  }
}

// Leaves refuse as the caller set it, which is false, when the label is gone, no listener is set
// or the shell is exiting. The close then goes ahead.
void GtkShell::on_close_request(GtkWindowHandle& w, bool& refuse) {
  auto self = find(w.label());
  if (!self || !listener_ || exiting_)
    return;
  WindowEvent event(WindowEventKind::close_requested);
  listener_(*self, event);
  refuse = event.close_refused();
}

void GtkShell::on_minimized(GtkWindowHandle& w) {
  auto self = find(w.label());
  if (!self || !listener_ || exiting_)
    return;
  WindowEvent event(WindowEventKind::minimized);
  listener_(*self, event);
}

// The pointers are cleared before the listener is told, so a call it makes on the handle fails in
// alive() instead of reaching a dying widget.
void GtkShell::on_destroyed(GtkWindowHandle& w) {
  w.window = nullptr;
  w.view = nullptr;
  forget(w);
}

void GtkShell::forget(GtkWindowHandle& w) {
  // The shared pointer keeps the handle alive past the erase below. The comparison protects a
  // newer window that has taken the same label in the meantime.
  auto self = find(w.label());
  if (!self || self.get() != &w)
    return;
  // Erased before the listener is called, so the listener can already create a new window with
  // this label.
  windows_.erase(w.label());
  WindowEvent event(WindowEventKind::destroyed);
  if (listener_)
    listener_(*self, event);
  // The widget's signals may still fire while GTK finishes tearing it down: the handle they
  // point to stays until the loop's next turn.
  enqueue({[self] {}, {}});
}

// Runs when GTK has made the window's native surface, which is before it is first shown. On a
// display other than X11 there is no id to report.
void GtkShell::on_realized(GtkWindowHandle& w) {
  GdkWindow* native = w.window != nullptr ? gtk_widget_get_window(w.window) : nullptr;
  if (native == nullptr || !GDK_IS_X11_WINDOW(native))
    return;
  w.native = gdk_x11_window_get_xid(native);
  if (options_.own_windows.made)
    options_.own_windows.made(w.native);
}

void GtkShell::on_unrealized(GtkWindowHandle& w) {
  // Taking the id out while reading it means that each one is reported gone once, and that 0, for
  // no id, is not reported.
  const std::uint64_t native = std::exchange(w.native, 0);
  if (native != 0 && options_.own_windows.gone)
    options_.own_windows.gone(native);
}

// Prefers the main window's view, then the first live one in label order. Spares are not in
// windows_ and so are not considered.
WebKitWebView* GtkShell::process_to_share() {
  if (auto main = find(std::string(window_labels::kMain)); main && main->view != nullptr)
    return main->view;
  for (const auto& [label, w] : windows_) {
    if (w->view != nullptr)
      return w->view;
  }
  return nullptr;
}

// Must run on the UI thread. Checks the options, hands out a matching spare if there is one, and
// otherwise makes the window and its view from scratch. The checks come first, so a refused window
// leaves nothing behind.
std::shared_ptr<GtkWindowHandle> GtkShell::build(const WindowOptions& options) {
  if (options.label.empty())
    throw Error("a window needs a label");
  if (windows_.contains(options.label)) {
    throw Error("a window labelled " + options.label + " already exists");
  }
  if (options.exclude_from_capture && !desktop_can_exclude_from_capture()) {
    throw Error("this desktop can't keep a window out of screen capture (no Composite extension)");
  }

  for (auto spare = spares_.begin(); spare != spares_.end(); ++spare) {
    if (same_kind(spare->options, options)) {
      // Copied before the erase, which invalidates the iterator; returning at once means that the
      // loop does not use it again.
      SpareWindow taken = *spare;
      spares_.erase(spare);
      return reuse(taken, options);
    }
  }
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
  // These hints replace the minimum size set above, so a window that cannot be resized follows its
  // given size alone.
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
    // The visual has to be chosen before the window is realized. Where the screen has none with
    // alpha, the window keeps its ordinary one.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) {
      gtk_widget_set_visual(window, visual);
    }
    // Stops GTK from painting the theme's background under the page.
    gtk_widget_set_app_paintable(window, TRUE);
    // Connected without the handle as data, like the visibility handler below. keep_spare
    // disconnects by handle, so these two stay in place when the window is kept and reused.
    g_signal_connect(window, "draw", G_CALLBACK(on_draw_clear), nullptr);
  }
  if (options.ignore_cursor_events) {
    gtk_widget_add_events(window, GDK_VISIBILITY_NOTIFY_MASK);
    g_signal_connect(window, "visibility-notify-event", G_CALLBACK(on_visibility), nullptr);
  }

  auto w = std::make_shared<GtkWindowHandle>(*this, options);

  // Made before the view, so that the bridge and the message handler are in place when the first
  // page loads.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  add_bridge(content, options.label);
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
  // The view holds its own references to both objects, which is why content can still be used in
  // connect below.
  g_object_unref(settings);
  g_object_unref(content);
  // A web view paints an opaque background by default, which would cover the window's clear
  // surface.
  if (options.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  // The order counts: connect reads both pointers, the handlers look the window up by its label,
  // and the page loads last so that even its first navigation passes through on_decide_policy.
  w->window = window;
  w->view = view;
  connect(*w, content);
  windows_.emplace(options.label, w);
  load_page(view, options.page);

  gtk_widget_show(GTK_WIDGET(view));
  // Override-redirect windows are left out, as the window manager does not handle them. The others
  // are realized early because the functions are set on the GDK window.
  if (!options.ignore_cursor_events && (!options.maximizable || !options.minimizable)) {
    // The window manager drops the buttons and actions the window does not offer.
    gtk_widget_realize(window);
    // Starts from what every window offers and adds the rest: one that can be resized and
    // minimised but not maximised ends with move, close, resize and minimise.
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
    // An empty region lets all pointer input through. Passing null instead would remove the shape
    // and make the whole window take input again.
    cairo_region_t* none = cairo_region_create();
    gtk_widget_input_shape_combine_region(window, none);
    cairo_region_destroy(none);
  }
  // Comes last, so the window appears with its functions and input shape already set.
  if (options.visible)
    w->map();
  return w;
}

// Used for new and for reused windows. The handlers get a bare pointer to the handle: forget keeps
// the handle alive until the loop's next turn, and keep_spare disconnects by that same pointer, so
// each handler tied to a handle must be connected with it.
void GtkShell::connect(GtkWindowHandle& w, WebKitUserContentManager* content) {
  GtkWidget* window = w.window;
  WebKitWebView* view = w.view;
  GtkWindowHandle* raw = &w;
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), raw);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), raw);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), raw);
  g_signal_connect(window, "realize", G_CALLBACK(on_realize), raw);
  g_signal_connect(window, "unrealize", G_CALLBACK(on_unrealize), raw);
  g_signal_connect(content, "script-message-with-reply-received::vellora", G_CALLBACK(on_message),
                   raw);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_press), raw);
  g_signal_connect(view, "button-release-event", G_CALLBACK(on_release), raw);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), raw);
  g_signal_connect(view, "create", G_CALLBACK(on_create), raw);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), raw);
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), raw);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), raw);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), raw);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), raw);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data), raw);
}

// Only what may differ within one kind is set again here; same_kind has made sure that the rest
// already fits. The old handle is not revived: a new one takes over the widgets.
std::shared_ptr<GtkWindowHandle> GtkShell::reuse(SpareWindow spare, const WindowOptions& options) {
  auto w = std::make_shared<GtkWindowHandle>(*this, options);
  w->window = spare.window;
  w->view = spare.view;
  // The kept window was hidden but not unrealized, so it still has its X window and "realize" does
  // not fire again. The id is carried over, and its owner is told below instead of in on_realized.
  w->native = spare.native;
  GtkWindow* window = GTK_WINDOW(spare.window);
  gtk_window_set_title(window, options.title.c_str());
  const int width = std::max(1, to_pixels(options.size.width));
  const int height = std::max(1, to_pixels(options.size.height));
  if (!options.resizable)
    pin_size(window, width, height);
  gtk_window_resize(window, width, height);
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(spare.view);
  // The bridge must carry the new label, or the page's calls would name the old window. The
  // message handler stays registered, so it is not registered again.
  webkit_user_content_manager_remove_all_scripts(content);
  add_bridge(content, options.label);
  connect(*w, content);
  windows_.emplace(options.label, w);
  if (w->native != 0 && options_.own_windows.made)
    options_.own_windows.made(w->native);
  // Loaded after the bridge, the signals and the label are in place, as in build.
  load_page(spare.view, options.page);
  if (options.visible)
    w->map();
  return w;
}

// Refuses unless the window was made for reuse, the shell is not exiting and there is room: with
// four spares kept, a fifth window is destroyed by the caller.
bool GtkShell::keep_spare(GtkWindowHandle& w) {
  if (!w.options_.kept_for_reuse || exiting_ || spares_.size() >= kMaxSpares)
    return false;
  // Copies the pointers and the X id before they are cleared on the handle.
  SpareWindow spare{w.window, w.view, w.options_, w.native};
  // Nothing of the kept widgets reaches the old handle any more, and its page goes: a blank one
  // holds no picture, timer or connection of the last session.
  g_signal_handlers_disconnect_by_data(spare.window, &w);
  g_signal_handlers_disconnect_by_data(spare.view, &w);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(spare.view), &w);
  gtk_widget_hide(spare.window);
  webkit_user_content_manager_remove_all_scripts(
      webkit_web_view_get_user_content_manager(spare.view));
  // on_decide_policy has been disconnected above, so it has no say in this load.
  webkit_web_view_load_uri(spare.view, "about:blank");
  // The old handle is left as after a destroy: callers still holding it get the error of alive().
  w.window = nullptr;
  w.view = nullptr;
  w.native = 0;
  w.wants_shown = false;
  w.press_button = 0;
  // A kept window is no window of the program's until it is given out again.
  if (spare.native != 0 && options_.own_windows.gone)
    options_.own_windows.gone(spare.native);
  // Stored before forget tells the listener, so a window of the same kind created from within the
  // listener can already take this spare.
  spares_.push_back(std::move(spare));
  forget(w);
  return true;
}

void GtkShell::drop_spares() {
  // Each was reported gone when it was kept.
  for (auto& spare : std::exchange(spares_, {}))
    gtk_widget_destroy(spare.window);
}

// Label, title, size, page and visibility are left out because reuse sets them anew. An option
// that build applies and reuse does not must be compared here, or a window could come back with
// the setting of its predecessor.
bool same_kind(const WindowOptions& a, const WindowOptions& b) {
  return a.min_size == b.min_size && a.focus_when_shown == b.focus_when_shown &&
         a.decorated == b.decorated && a.resizable == b.resizable &&
         a.maximizable == b.maximizable && a.minimizable == b.minimizable &&
         a.maximized == b.maximized && a.transparent == b.transparent &&
         a.always_on_top == b.always_on_top && a.skip_taskbar == b.skip_taskbar &&
         a.shadow == b.shadow && a.exclude_from_capture == b.exclude_from_capture &&
         a.ignore_cursor_events == b.ignore_cursor_events &&
         a.needs_compositor == b.needs_compositor && a.kept_for_reuse == b.kept_for_reuse;
}

}  // namespace vellora::platform::shell::gtk
