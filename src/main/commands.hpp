#pragma once
// The commands the program answers itself, over the desktop it picked.
#include "app/dispatch.hpp"
#include "platform/desktop/desktop.hpp"

namespace vellora::program {

// `list_displays` and `display_previews`, on the desktop that `open_desktop` opens. A desktop that
// cannot be opened lists no display (logged as a warning).
void attach_commands(app::Dispatcher& dispatcher, platform::desktop::OpenDesktop open_desktop);

}  // namespace vellora::program
