#pragma once
#include "main/dispatch.hpp"

namespace vellora::app {

// `environment` and `set_environment`.
void attach_environment_commands(Dispatcher& dispatcher);

}  // namespace vellora::app
