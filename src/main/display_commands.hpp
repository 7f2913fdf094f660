#pragma once
#include "main/dispatch.hpp"

namespace vellora::app {

// `list_displays` and `display_previews`.
void attach_display_commands(Dispatcher& dispatcher);

}  // namespace vellora::app
