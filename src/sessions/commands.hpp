#pragma once
// Attaches the session book's commands to the dispatcher.
#include "app/dispatch.hpp"

namespace vellora::sessions {

void attach_commands(app::Dispatcher& dispatcher);

}  // namespace vellora::sessions
