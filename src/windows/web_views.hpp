#pragma once
// How the program's web views draw, chosen from what the machine has.
#include "platform/shell/shell.hpp"

namespace vellora::windows {

// On demand with a GPU render node; never without one, where compositing on the processor adds
// about a hundred megabytes and draws no faster.
platform::shell::WebAcceleration web_view_acceleration(bool has_render_node);

}  // namespace vellora::windows
