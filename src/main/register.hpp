#pragma once
// Attaches the handler of every command that is built, and gathers what start-up needs.
#include "main/app.hpp"
#include "main/dispatch.hpp"
#include "main/quit.hpp"

namespace vellora::app {

void attach_all_commands(Dispatcher& dispatcher);
StartUp start_up_hooks();
// What the quit flow and the clean-up after a stream need.
SessionEnd session_end_hooks();

}  // namespace vellora::app
