/*
 * Simulates windows, monitors, pages and a UI loop in memory, so that code using the shell
 * interface runs without a display. A window call such as show or set_size is first recorded, can
 * be made to fail at that point, and then works on plain fields. Closing, minimising and page
 * calls go through the shell, which runs them at once, or queues them when its loop runs on
 * another thread. The shell and each window have their own mutex, and the two are not held
 * together. Listeners, handlers and tasks are called with neither held, so they may call back in.
 */
#include "platform/shell/fake_shell.hpp"

#include <cmath>

#include "base/async/affinity.hpp"
#include "base/error.hpp"
#include "config/context.hpp"

namespace vellora::platform::shell {

namespace {

std::string gone(const std::string& label) {
  return "window " + label + " no longer exists";
}

}  // namespace

// The fields are read from options_, because the parameter has already been moved from. This
// relies on options_ being declared before them in the class.
FakeWindow::FakeWindow(FakeShell& shell, WindowOptions options)
    : shell_(shell),
      options_(std::move(options)),
      visible_(options_.visible),
      focused_(options_.visible && options_.focus_when_shown),
      maximized_(options_.maximized),
      size_(options_.size) {}

// The caller must hold mutex_. The operation is recorded before anything can throw, so failed
// attempts show up in operations() too. A destroyed window throws first and leaves a planned
// failure unused.
void FakeWindow::check(std::string_view operation) {
  operations_.emplace_back(operation);
  if (destroyed_)
    throw Error(gone(options_.label));
  if (fail_next_) {
    // Taken out and cleared before the throw, so one fail_next() spoils one operation: after
    // fail_next("x"), show() throws "x" and a second show() succeeds.
    auto text = std::move(*fail_next_);
    fail_next_.reset();
    throw Error(text);
  }
}

void FakeWindow::show() {
  std::lock_guard lock(mutex_);
  check("show");
  visible_ = true;
  if (options_.focus_when_shown)
    focused_ = true;
}

void FakeWindow::hide() {
  std::lock_guard lock(mutex_);
  check("hide");
  visible_ = false;
  focused_ = false;
}

void FakeWindow::unminimize() {
  std::lock_guard lock(mutex_);
  check("unminimize");
  minimized_ = false;
}

void FakeWindow::set_focus() {
  std::lock_guard lock(mutex_);
  check("set_focus");
  focused_ = true;
}

void FakeWindow::center() {
  // Asked for before locking, because current_monitor() takes the same non-recursive mutex. On a
  // destroyed window it throws here, before "center" is recorded.
  std::optional<Monitor> monitor = current_monitor();
  std::lock_guard lock(mutex_);
  check("center");
  if (!monitor)
    return;
  const double s = monitor->scale_factor;
  const auto& wa = monitor->work_area;
  // The work area is in physical pixels and the size is logical, hence the scaling. An 800x600
  // window on a 1920x1040 work area at scale 1 lands at 560,220; a 400x300 one at scale 2 lands at
  // the same offsets.
  position_ = {to_pixels(wa.x + (wa.w - size_.width * s) / 2),
               to_pixels(wa.y + (wa.h - size_.height * s) / 2)};
}

void FakeWindow::set_size(LogicalSize size) {
  std::lock_guard lock(mutex_);
  // The record holds the size asked for, rounded, not the size that results: 503.6x56 is noted as
  // "set_size 504x56" even if a minimum width of 600 then applies.
  check("set_size " + std::to_string(std::lround(size.width)) + "x" +
        std::to_string(std::lround(size.height)));
  if (options_.min_size) {
    size.width = std::max(size.width, options_.min_size->width);
    size.height = std::max(size.height, options_.min_size->height);
  }
  size_ = size;
  maximized_ = false;
}

void FakeWindow::set_position(PhysicalPosition position) {
  std::lock_guard lock(mutex_);
  check("set_position " + std::to_string(position.x) + "," + std::to_string(position.y));
  position_ = position;
}

void FakeWindow::close() {
  {
    // Released before request_close(), which may destroy the window within this call and needs
    // this mutex to do so.
    std::lock_guard lock(mutex_);
    check("close");
  }
  shell_.request_close(options_.label);
}

double FakeWindow::scale_factor() {
  auto monitor = current_monitor();
  std::lock_guard lock(mutex_);
  check("scale_factor");
  // A window whose position lies on no monitor counts as scale 1.
  return monitor ? monitor->scale_factor : 1.0;
}

PhysicalPosition FakeWindow::outer_position() {
  std::lock_guard lock(mutex_);
  check("outer_position");
  return position_;
}

PhysicalSize FakeWindow::inner_size() {
  auto monitor = current_monitor();
  const double s = monitor ? monitor->scale_factor : 1.0;
  std::lock_guard lock(mutex_);
  check("inner_size");
  // Logical size times scale: 504x56 at 1.5 gives 756x84. outer_size() computes the same, as these
  // windows have no frame.
  return {to_pixels(size_.width * s), to_pixels(size_.height * s)};
}

PhysicalSize FakeWindow::outer_size() {
  auto monitor = current_monitor();
  const double s = monitor ? monitor->scale_factor : 1.0;
  std::lock_guard lock(mutex_);
  check("outer_size");
  return {to_pixels(size_.width * s), to_pixels(size_.height * s)};
}

bool FakeWindow::is_visible() {
  std::lock_guard lock(mutex_);
  check("is_visible");
  return visible_;
}

// The monitor is the first whose bounds contain the window's position, so its top left corner
// decides, however far the rest reaches onto another. The call is not recorded and does not use up
// a planned failure. The position is copied so that the window's lock is free before the shell's
// is taken.
std::optional<Monitor> FakeWindow::current_monitor() {
  PhysicalPosition at;
  {
    std::lock_guard lock(mutex_);
    if (destroyed_)
      throw Error(gone(options_.label));
    at = position_;
  }
  for (const auto& m : shell_.monitors()) {
    if (contains(m.bounds, at.x, at.y))
      return m;
  }
  return std::nullopt;
}

// This and the other observers skip check(), so a test can read the state of a destroyed window
// and adds nothing to its record.
LogicalSize FakeWindow::logical_size() {
  std::lock_guard lock(mutex_);
  return size_;
}
bool FakeWindow::minimized() {
  std::lock_guard lock(mutex_);
  return minimized_;
}
bool FakeWindow::focused() {
  std::lock_guard lock(mutex_);
  return focused_;
}
bool FakeWindow::maximized() {
  std::lock_guard lock(mutex_);
  return maximized_;
}
void FakeWindow::minimize() {
  {
    std::lock_guard lock(mutex_);
    minimized_ = true;
    focused_ = false;
  }
  // Called after the lock is released, since the listener may run within this call and query the
  // window.
  shell_.tell_minimized(options_.label);
}
std::vector<std::string> FakeWindow::operations() {
  std::lock_guard lock(mutex_);
  return operations_;
}
void FakeWindow::fail_next(std::string text) {
  std::lock_guard lock(mutex_);
  fail_next_ = std::move(text);
}
bool FakeWindow::destroyed() {
  std::lock_guard lock(mutex_);
  return destroyed_;
}

FakeShell::FakeShell()
    : monitors_{Monitor{"Fake-1", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}},
      permissions_(config::permission_table()) {}

FakeShell::~FakeShell() = default;

void FakeShell::on_window_event(WindowEventListener listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

void FakeShell::set_invoke_handler(InvokeHandler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

// The thread and permissions are stored before the main window and setup need them. While setup
// runs the loop has not started, so shell calls made on this thread act at once and posted tasks
// wait. If setup calls exit(), the loop is skipped and that code is returned.
int FakeShell::run(const config::GeneratedContext& context, std::function<void(Shell&)> setup) {
  const async::UiThreadScope ui_thread;
  {
    std::lock_guard lock(mutex_);
    ui_thread_ = std::this_thread::get_id();
    permissions_ = context.permissions;
  }
  create_window(main_window(context));
  if (setup)
    setup(*this);
  std::unique_lock lock(mutex_);
  running_ = true;
  while (!exit_code_) {
    if (tasks_.empty()) {
      // The condition covers spurious wake-ups, and going round again tests the exit code first,
      // so an exit takes precedence over tasks still queued.
      wake_.wait(lock, [&] { return exit_code_ || !tasks_.empty(); });
      continue;
    }
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    // Unlocked while the task runs, so that it can post, open windows or exit.
    lock.unlock();
    task();
    lock.lock();
  }
  running_ = false;
  return *exit_code_;
}

std::shared_ptr<Window> FakeShell::window(std::string_view label) {
  return fake_window(label);
}

std::shared_ptr<FakeWindow> FakeShell::fake_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  // The map's transparent comparison allows this lookup without building a string.
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::string> FakeShell::window_labels() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [label, w] : windows_)
    out.push_back(label);
  return out;
}

std::shared_ptr<Window> FakeShell::create_window(const WindowOptions& options) {
  std::lock_guard lock(mutex_);
  // Tested and inserted under one lock, so two callers cannot both get a label. destroy() frees
  // the label for use again.
  if (windows_.contains(options.label)) {
    throw Error("a window labelled " + options.label + " already exists");
  }
  auto w = std::make_shared<FakeWindow>(*this, options);
  if (!monitors_.empty()) {
    // Set without the window's lock, because nobody else can reach the window before it enters the
    // map.
    w->position_ = {monitors_.front().work_area.x, monitors_.front().work_area.y};
  }
  windows_.emplace(options.label, w);
  return w;
}

std::vector<Monitor> FakeShell::monitors() {
  std::lock_guard lock(mutex_);
  return monitors_;
}

std::optional<Monitor> FakeShell::primary_monitor() {
  std::lock_guard lock(mutex_);
  if (primary_fails_)
    throw Error("no monitor information");
  if (monitors_.empty())
    return std::nullopt;
  return monitors_.front();
}

void FakeShell::emit(std::string_view event, std::string json) {
  std::lock_guard lock(mutex_);
  emitted_.push_back({std::string(event), std::move(json), {}});
}

void FakeShell::open_files(OpenFilesDialog dialog, OpenFilesAnswer answer) {
  run_on_ui([this, dialog = std::move(dialog), answer = std::move(answer)] {
    std::vector<std::string> chosen;
    {
      std::lock_guard lock(mutex_);
      open_dialogs_.push_back(dialog);
      // Scripted choices are used up in order, one per dialog; with none left the answer is an
      // empty list, which means cancelled.
      if (!open_files_script_.empty()) {
        chosen = std::move(open_files_script_.front());
        open_files_script_.pop_front();
      }
    }
    // Called outside the lock, so the answer may itself open another dialog.
    answer(std::move(chosen));
  });
}

void FakeShell::script_open_files(std::vector<std::string> paths) {
  std::lock_guard lock(mutex_);
  open_files_script_.push_back(std::move(paths));
}

std::vector<OpenFilesDialog> FakeShell::open_dialogs() {
  std::lock_guard lock(mutex_);
  return open_dialogs_;
}

// Queues even when called on the UI thread. Without a running loop the task waits for run() or
// drain().
void FakeShell::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  wake_.notify_all();
}

bool FakeShell::on_ui_thread() const {
  // Before run() the stored id is the default one, which matches no running thread, so the result
  // is false everywhere.
  return std::this_thread::get_id() == ui_thread_;
}

void FakeShell::exit(int code) {
  std::lock_guard lock(mutex_);
  // The first code wins: exit(3) followed by exit(0) makes run() return 3.
  if (!exit_code_)
    exit_code_ = code;
  wake_.notify_all();
}

void FakeShell::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard lock(mutex_);
  // Windows keep their positions, so one left outside the new bounds has no current monitor.
  monitors_ = std::move(monitors);
}

void FakeShell::set_primary_failure(bool fails) {
  std::lock_guard lock(mutex_);
  primary_fails_ = fails;
}

std::vector<EmittedEvent> FakeShell::emitted() {
  std::lock_guard lock(mutex_);
  return emitted_;
}

std::optional<int> FakeShell::exit_code() {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

// Runs the task before returning unless the loop is running on another thread; only then does the
// caller go on without waiting for it.
void FakeShell::run_on_ui(std::function<void()> task) {
  bool queue;
  {
    std::lock_guard lock(mutex_);
    queue = running_ && std::this_thread::get_id() != ui_thread_;
  }
  if (queue) {
    post(std::move(task));
  } else {
    task();
  }
}

void FakeShell::drain() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      // Tested anew on each round, so tasks queued by other tasks run too.
      if (running_ || tasks_.empty())
        return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

void FakeShell::page_call(PageCall call) {
  run_on_ui([this, call = std::move(call)]() mutable {
    InvokeHandler handler;
    config::PermissionTable permissions({}, {});
    {
      std::lock_guard lock(mutex_);
      // Copied under the lock and used after it, so the handler may call the shell or even replace
      // itself.
      handler = handler_;
      permissions = permissions_;
    }
    route(permissions, handler, *this, std::move(call));
  });
}

void FakeShell::request_close(std::string_view label) {
  // The label is copied because the caller's text may be gone by the time a queued task runs.
  run_on_ui([this, label = std::string(label)] {
    auto w = fake_window(label);
    // An earlier request may have closed the window already; a repeated one then does nothing.
    if (!w)
      return;
    WindowEvent event(WindowEventKind::close_requested);
    tell_listener(*w, event);
    if (!event.close_refused())
      destroy(label);
  });
}

void FakeShell::tell_listener(Window& window, WindowEvent& event) {
  WindowEventListener listener;
  {
    std::lock_guard lock(mutex_);
    listener = listener_;
  }
  if (listener)
    listener(window, event);
}

void FakeShell::tell_minimized(const std::string& label) {
  run_on_ui([this, label] {
    auto w = fake_window(label);
    if (!w)
      return;
    WindowEvent event(WindowEventKind::minimized);
    tell_listener(*w, event);
  });
}

// The window leaves the map before the listener hears of it, so a lookup by label from there finds
// nothing. The local pointer keeps the object alive through the event, and its operations throw
// from then on.
void FakeShell::destroy(const std::string& label) {
  std::shared_ptr<FakeWindow> w;
  WindowEventListener listener;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end())
      return;
    w = it->second;
    windows_.erase(it);
    listener = listener_;
  }
  {
    std::lock_guard lock(w->mutex_);
    w->destroyed_ = true;
    w->visible_ = false;
  }
  WindowEvent event(WindowEventKind::destroyed);
  if (listener)
    listener(*w, event);
}

void FakeShell::start_dragging(const std::string& window) {
  auto w = fake_window(window);
  if (!w)
    throw Error(gone(window));
  std::lock_guard lock(w->mutex_);
  // Written straight to the record, past check(), so a planned failure stays in place for the next
  // ordinary operation.
  w->operations_.emplace_back("start_dragging");
}

void FakeShell::toggle_maximize(const std::string& window) {
  auto w = fake_window(window);
  if (!w)
    throw Error(gone(window));
  std::lock_guard lock(w->mutex_);
  w->operations_.emplace_back("toggle_maximize");
  w->maximized_ = !w->maximized_;
}

}  // namespace vellora::platform::shell
