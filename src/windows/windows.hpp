#pragma once
// The live panel and the chat window: created on first use with the secondary-window flags,
// then only hidden and shown again; and bringing the main window back. Every operation stops at
// the first failing window call and throws the shell's error; steps already done stay done.
#include <optional>

#include "platform/shell/shell.hpp"

namespace vellora::windows {

// The monitor to place a secondary window on: the main window's, else the primary one; none
// when neither can be told (the window is then shown where it is).
std::optional<platform::shell::Monitor> placement_monitor(platform::shell::Shell& shell);

// Creates the panel if missing, places it at the bottom centre, shows it and hides the main
// window.
void open_live_panel(platform::shell::Shell& shell);

// Shows, un-minimises and focuses the main window, then hides the panel.
void restore_main_window(platform::shell::Shell& shell);

// Enlarges the main window for the live view and centres it on its own monitor; nothing when
// it is large enough, missing, or its monitor is unknown. A failing monitor query throws.
void fit_main_window(platform::shell::Shell& shell);

// Creates the chat window if missing, places it at the top right and shows it.
void open_chat_window(platform::shell::Shell& shell);

// Folds the chat window to a pill or unfolds it, keeping its right edge. Nothing when there is
// no chat window.
void place_chat_window(platform::shell::Shell& shell, bool open);

}  // namespace vellora::windows
