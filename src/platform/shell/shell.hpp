#pragma once
// The window shell as the program's own modules see it: web-view windows by label showing the
// embedded interface, the page's command calls handed to one dispatcher, events to every window,
// a window-event listener that may refuse a close, and the process's exit code. Two
// implementations: the desktop one on GTK and WebKitGTK (gtk_shell.hpp) and a headless fake for
// tests and the harness (fake_shell.hpp).
//
// Window operations may be called from any thread; off the UI thread each one waits for the UI
// thread's answer. They throw vellora::Error with the shell's one-level text on failure (for
// instance when the window was destroyed meanwhile).
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/rect.hpp"

namespace vellora::config {
struct GeneratedContext;
}

namespace vellora::platform::shell {

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

struct PhysicalSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

// A coordinate in pixels: rounded to the nearest integer, halves away from zero; held at the ends
// of the 32-bit range instead of overflowing, and 0 for a value that is not a number.
inline std::int32_t to_pixels(double value) {
  if (std::isnan(value))
    return 0;
  const double rounded = std::round(value);
  if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(rounded);
}

struct Monitor {
  std::string name;
  PhysicalRect bounds;
  PhysicalRect work_area;  // the bounds less panels and docks
  double scale_factor = 1;
  bool operator==(const Monitor&) const = default;
};

// How the web views draw their pages. Accelerated compositing pays off only with a GPU: on the
// processor it draws no faster and keeps a rendering context per page in memory.
enum class WebAcceleration { on_demand, never };

struct WindowOptions {
  std::string label;
  std::string page = "index.html";  // path and query at the application's own origin
  std::string title;
  LogicalSize size{800, 600};  // inner
  std::optional<LogicalSize> min_size;
  bool visible = true;
  bool focus_when_shown = true;
  bool decorated = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool shadow = true;
  // Kept out of the shared screens. Creation fails where the desktop cannot do that.
  bool exclude_from_capture = false;
  // Pointer input goes to the windows below. Such a window is never framed or focused by the
  // window manager, stays above the others and is left out of the taskbar and window switcher.
  bool ignore_cursor_events = false;
  // Shown only while a compositing manager runs: without one the desktop cannot blend a
  // transparent window, which would hide everything under it. A show() meanwhile is kept and
  // carried out when a compositing manager starts.
  bool needs_compositor = false;
  // Made and taken down again and again (a pointer sheet at every go-live): closing it keeps its
  // hidden window and web view for the next window of the same kind, which shows its own page in
  // it. A new web view per window would leave the engine's bookkeeping of one more page behind in
  // the program and in the web process every time.
  bool kept_for_reuse = false;
};

// The flags of the live panel, the chat window and the pointer sheets: fixed size, created
// hidden, transparent, no frame, always on top, not focused when shown, off the taskbar, no
// shadow, kept out of screen capture.
WindowOptions secondary_window(std::string label, std::string page, std::string title,
                               LogicalSize size);

// The main window as the built-in configuration describes it; every shell creates it at start.
WindowOptions main_window(const config::GeneratedContext& context);

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;

  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void unminimize() = 0;
  virtual void set_focus() = 0;
  virtual void center() = 0;
  virtual void set_size(LogicalSize size) = 0;               // inner
  virtual void set_position(PhysicalPosition position) = 0;  // outer
  // Asks the window to close as the user would: the window-event listener may refuse.
  virtual void close() = 0;

  virtual double scale_factor() = 0;
  virtual PhysicalPosition outer_position() = 0;
  virtual PhysicalSize inner_size() = 0;
  virtual PhysicalSize outer_size() = 0;
  virtual bool is_visible() = 0;
  // The monitor the window is on; none when it cannot be told.
  virtual std::optional<Monitor> current_monitor() = 0;
};

// `minimized`: the person (or the window manager) minimised the window.
enum class WindowEventKind { close_requested, destroyed, files_dropped, minimized };

class WindowEvent {
 public:
  explicit WindowEvent(WindowEventKind kind, std::vector<std::string> paths = {})
      : kind_(kind), paths_(std::move(paths)) {}
  WindowEventKind kind() const { return kind_; }
  const std::vector<std::string>& paths() const { return paths_; }
  // For close_requested: the window stays.
  void refuse_close() { refused_ = true; }
  bool close_refused() const { return refused_; }

 private:
  WindowEventKind kind_;
  std::vector<std::string> paths_;
  bool refused_ = false;
};

// The desktop's dialog for opening several files.
struct OpenFilesDialog {
  std::string title;
  // Label of the window the dialog is modal to; empty, or a window that is gone: none.
  std::string parent;
  bool operator==(const OpenFilesDialog&) const = default;
};

// The chosen files' local paths in the dialog's order; empty when the person cancelled.
using OpenFilesAnswer = std::function<void(std::vector<std::string> paths)>;

// Called on the UI thread for every event of every window.
using WindowEventListener = std::function<void(Window& window, WindowEvent& event)>;

// One command call of a page: the command's name, its JSON arguments (or raw bytes), the label
// of the calling window and the reply, which takes the answer's JSON text (ok) or a JSON string
// holding the error text that the page shows unchanged (not ok). The reply may be called once,
// from any thread.
struct Invocation {
  std::string name;
  std::variant<std::string, std::vector<std::uint8_t>> payload;
  std::string window;
  std::function<void(bool ok, std::string json)> reply;
};

// Runs on the UI thread; false when the name is not a command (the shell then rejects the call
// with "Command {name} not found").
using InvokeHandler = std::function<bool(Invocation call)>;

class Shell {
 public:
  virtual ~Shell() = default;

  // Wiring, before run().
  virtual void on_window_event(WindowEventListener listener) = 0;
  virtual void set_invoke_handler(InvokeHandler handler) = 0;

  // Creates the main window of the context, calls `setup` on the UI thread, then runs the event
  // loop until exit(). Returns the exit code. Throws vellora::Error when the shell cannot start.
  virtual int run(const config::GeneratedContext& context, std::function<void(Shell&)> setup) = 0;

  // Null when no window has the label.
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  virtual std::vector<std::string> window_labels() = 0;
  // Throws when a window with the label exists or the window cannot be built.
  virtual std::shared_ptr<Window> create_window(const WindowOptions& options) = 0;

  virtual std::vector<Monitor> monitors() = 0;
  virtual std::optional<Monitor> primary_monitor() = 0;

  // Delivers `event` with its JSON payload to every window's page. Any thread; never waits.
  virtual void emit(std::string_view event, std::string json) = 0;
  // Shows the open dialog on the UI thread and answers once, on the UI thread, when the person
  // has chosen or cancelled; a dialog that cannot be shown, or a shell that stops first, answers
  // as cancelled. Any thread; never waits.
  virtual void open_files(OpenFilesDialog dialog, OpenFilesAnswer answer) = 0;
  // Runs `task` on the UI thread soon. Any thread; never waits.
  virtual void post(std::function<void()> task) = 0;
  virtual bool on_ui_thread() const = 0;
  // Ends the event loop; run() returns `code`. Any thread.
  virtual void exit(int code) = 0;
};

}  // namespace vellora::platform::shell
