#pragma once
#include "app/dispatch.hpp"

namespace vellora::app {

// `environment` and `set_environment`.
void attach_environment_commands(Dispatcher& dispatcher);

}  // namespace vellora::app
