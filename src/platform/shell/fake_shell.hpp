#pragma once
// A headless shell for tests and the harness: windows are records of their state, monitors are
// set by the test, emitted events are recorded, and pages are simulated by page_call().
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "config/permissions.hpp"
#include "platform/shell/router.hpp"
#include "platform/shell/shell.hpp"

namespace vellora::platform::shell {

struct EmittedEvent {
  std::string event;
  std::string json;
  std::string target;  // empty: every window
};

class FakeShell;

class FakeWindow : public Window {
 public:
  FakeWindow(FakeShell& shell, WindowOptions options);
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

  // Test controls and observations.
  const WindowOptions& options() const { return options_; }
  LogicalSize logical_size();
  bool minimized();
  bool focused();
  bool maximized();
  // As the person minimises it: the window-event listener hears of it.
  void minimize();
  // Operations in the order they were asked for ("show", "hide", "set_size 504x56", ...).
  std::vector<std::string> operations();
  // The next operation of this window fails with `text`.
  void fail_next(std::string text);
  bool destroyed();

 private:
  friend class FakeShell;
  void check(std::string_view operation);

  FakeShell& shell_;
  WindowOptions options_;
  std::mutex mutex_;
  bool visible_;
  bool minimized_ = false;
  bool focused_ = false;
  bool maximized_;
  bool destroyed_ = false;
  LogicalSize size_;
  PhysicalPosition position_{0, 0};
  std::vector<std::string> operations_;
  std::optional<std::string> fail_next_;
};

class FakeShell : public Shell, private BuiltinActions {
 public:
  FakeShell();
  ~FakeShell() override;

  void on_window_event(WindowEventListener listener) override;
  void set_invoke_handler(InvokeHandler handler) override;
  int run(const config::GeneratedContext& context, std::function<void(Shell&)> setup) override;

  std::shared_ptr<Window> window(std::string_view label) override;
  std::vector<std::string> window_labels() override;
  std::shared_ptr<Window> create_window(const WindowOptions& options) override;
  std::vector<Monitor> monitors() override;
  std::optional<Monitor> primary_monitor() override;
  void emit(std::string_view event, std::string json) override;
  void open_files(OpenFilesDialog dialog, OpenFilesAnswer answer) override;
  void post(std::function<void()> task) override;
  bool on_ui_thread() const override;
  void exit(int code) override;

  // Test controls. Monitors: the first is the primary one; windows are on the primary monitor
  // unless placed on another.
  void set_monitors(std::vector<Monitor> monitors);
  void set_primary_failure(bool fails);
  std::shared_ptr<FakeWindow> fake_window(std::string_view label);
  std::vector<EmittedEvent> emitted();
  // A call from the page of window `label`, routed as the desktop shell routes it; the reply
  // arrives on `reply`. Runs on the UI thread when the shell is running, else on the caller.
  void page_call(PageCall call);
  // The user (or the system) asks window `label` to close.
  void request_close(std::string_view label);
  // What the person chooses in the next open dialog; empty: cancels. Without a scripted choice a
  // dialog is cancelled.
  void script_open_files(std::vector<std::string> paths);
  // The open dialogs shown so far, in order.
  std::vector<OpenFilesDialog> open_dialogs();
  // Runs queued UI tasks until none is left (only when the shell is not running).
  void drain();
  std::optional<int> exit_code();

 private:
  friend class FakeWindow;
  void destroy(const std::string& label);
  void tell_minimized(const std::string& label);
  // Hands `event` about `window` to the listener, if one is set. On the UI thread.
  void tell_listener(Window& window, WindowEvent& event);
  void run_on_ui(std::function<void()> task);
  // BuiltinActions
  void start_dragging(const std::string& window) override;
  void toggle_maximize(const std::string& window) override;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows_;
  std::vector<Monitor> monitors_;
  bool primary_fails_ = false;
  std::vector<EmittedEvent> emitted_;
  std::deque<std::vector<std::string>> open_files_script_;
  std::vector<OpenFilesDialog> open_dialogs_;
  WindowEventListener listener_;
  InvokeHandler handler_;
  config::PermissionTable permissions_;
  std::thread::id ui_thread_;
  bool running_ = false;
  std::optional<int> exit_code_;
};

}  // namespace vellora::platform::shell
