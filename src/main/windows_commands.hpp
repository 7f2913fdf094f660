#pragma once
// The commands that move the live windows: `show_panel` switches between the live panel and the
// main window, `fold_chat` folds or unfolds the chat window.
#include "main/dispatch.hpp"

namespace vellora::app {

void attach_window_commands(Dispatcher& dispatcher);

}  // namespace vellora::app
