#pragma once
// Attaches the handler of every command that is built, and gathers what start-up needs.
#include "app/app.hpp"
#include "app/dispatch.hpp"
#include "main/platform.hpp"
#include "windows/quit.hpp"

namespace vellora::program {

// Every command, over the platform's implementations in `chosen`.
void attach_all_commands(app::Dispatcher& dispatcher, const Platform& chosen);
app::StartUp start_up_hooks();
// What the quit flow and the clean-up after a stream need, telling the service through `http`.
windows::SessionEnd session_end_hooks(std::shared_ptr<platform::http::Transport> http);

}  // namespace vellora::program
