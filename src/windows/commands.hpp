#pragma once
// The commands of the windows: `show_panel` switches between the live panel and the main window,
// `fold_chat` folds or unfolds the chat window, `open_page` opens a page of the service in the
// person's browser.
#include <string>

#include "app/dispatch.hpp"

namespace vellora::windows {

// `open_page` refuses what is not a service page with "not a Vellora page", else hands the
// address to `url_handler` and answers null.
void attach_commands(app::Dispatcher& dispatcher, std::string url_handler = "xdg-open");

}  // namespace vellora::windows
