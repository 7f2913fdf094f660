#pragma once
// Attaches the handler of every command that is built, and gathers what start-up needs.
#include "main/app.hpp"
#include "main/dispatch.hpp"
#include "main/platform.hpp"
#include "main/quit.hpp"

namespace vellora::app {

// Every command, over the platform's implementations in `chosen`.
void attach_all_commands(Dispatcher& dispatcher, const Platform& chosen);
StartUp start_up_hooks();
// What the quit flow and the clean-up after a stream need, telling the service through `http`.
SessionEnd session_end_hooks(std::shared_ptr<platform::http::Transport> http);

}  // namespace vellora::app
