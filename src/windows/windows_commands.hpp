#pragma once
// The commands that move the live windows: `show_panel` switches between the live panel and the
// main window, `fold_chat` folds or unfolds the chat window.
#include "app/dispatch.hpp"

namespace vellora::windows {

void attach_window_commands(app::Dispatcher& dispatcher);

}  // namespace vellora::windows
