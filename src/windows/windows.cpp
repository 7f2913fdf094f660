#include "windows/windows.hpp"

#include <exception>

#include "base/error.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "base/window_labels.hpp"
#include "windows/windows_geometry.hpp"

namespace vellora::windows {

std::optional<platform::shell::Monitor> placement_monitor(platform::shell::Shell& shell) {
  // A failing query falls back like a missing answer: placing a window is a convenience, and
  // showing it unplaced beats not showing it.
  try {
    if (auto main = shell.window(window_labels::kMain)) {
      if (auto monitor = main->current_monitor())
        return monitor;
    }
  } catch (const std::exception& e) {
    log::debug(log_targets::kMain, "couldn't find the main window's monitor",
               {{"error", error_text(e)}});
  }
  try {
    return shell.primary_monitor();
  } catch (const std::exception& e) {
    // The last way to place the window: it is shown where the window manager puts it.
    log::warn(log_targets::kMain, "couldn't find the primary monitor", {{"error", error_text(e)}});
    return std::nullopt;
  }
}

void open_live_panel(platform::shell::Shell& shell) {
  auto panel = shell.window(window_labels::kPanel);
  if (!panel)
    panel = shell.create_window(platform::shell::secondary_window(
        std::string(window_labels::kPanel), "index.html", "Vellora", kPanelSize));
  if (auto monitor = placement_monitor(shell)) {
    panel->set_position(panel_position(monitor->work_area, monitor->scale_factor));
    panel->set_size(kPanelSize);
  }
  panel->show();
  if (auto main = shell.window(window_labels::kMain))
    main->hide();
}

void restore_main_window(platform::shell::Shell& shell) {
  if (auto main = shell.window(window_labels::kMain)) {
    // A window hidden while minimised would be mapped minimised again, and a window not mapped
    // yet cannot be told to come back from it: the minimised state goes first, then the window
    // is shown, and brought back once more should it stand minimised on the screen.
    main->unminimize();
    main->show();
    main->unminimize();
    main->set_focus();
  }
  if (auto panel = shell.window(window_labels::kPanel))
    panel->hide();
}

void fit_main_window(platform::shell::Shell& shell) {
  auto main = shell.window(window_labels::kMain);
  if (!main)
    return;
  auto monitor = main->current_monitor();
  if (!monitor)
    return;
  const platform::shell::PhysicalSize inner = main->inner_size();
  double scale = main->scale_factor();
  if (!(scale > 0))
    scale = 1;
  const platform::shell::LogicalSize current{inner.width / scale, inner.height / scale};
  if (auto target = fit_target(current, monitor->work_area, monitor->scale_factor)) {
    main->set_size(*target);
    main->center();
  }
}

void open_chat_window(platform::shell::Shell& shell) {
  auto chat = shell.window(window_labels::kChat);
  if (!chat)
    chat = shell.create_window(platform::shell::secondary_window(
        std::string(window_labels::kChat), "index.html", "Vellora chat", kChatSize));
  if (auto monitor = placement_monitor(shell)) {
    const ChatPlacement place = chat_placement(monitor->work_area, monitor->scale_factor);
    chat->set_position(place.position);
    chat->set_size(place.size);
  }
  chat->show();
}

void place_chat_window(platform::shell::Shell& shell, bool open) {
  auto chat = shell.window(window_labels::kChat);
  if (!chat)
    return;
  const double scale = chat->scale_factor();
  const platform::shell::PhysicalPosition at = chat->outer_position();
  const platform::shell::PhysicalSize outer = chat->outer_size();
  const std::optional<platform::shell::Monitor> monitor = chat->current_monitor();
  std::optional<PhysicalRect> work;
  if (monitor)
    work = monitor->work_area;
  const FoldPlacement place = fold_placement(open, scale, at, outer.width, work);
  chat->set_size(place.size);
  chat->set_position(place.position);
}

}  // namespace vellora::windows
