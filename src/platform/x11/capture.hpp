#pragma once
#include <memory>

#include "platform/x11/x11_desktop.hpp"

namespace vellora::platform::x11 {

// A capture of one monitor on a connection of its own: shared-memory grabs into one buffer,
// Damage to learn whether and where anything changed, the XFixes pointer image blended in, and
// the program's own windows (excluded_windows.hpp) rebuilt away through Composite. Throws
// vellora::Error.
std::unique_ptr<ScreenCapture> open_x11_capture(const MonitorEntry& monitor);

}  // namespace vellora::platform::x11
