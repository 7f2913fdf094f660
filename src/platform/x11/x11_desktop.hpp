#pragma once
// The X11 implementation of the desktop.
#include <memory>

#include "platform/desktop/desktop.hpp"

namespace vellora::platform::x11 {

using desktop::Desktop;
using desktop::GrabbedFrame;
using desktop::MonitorEntry;
using desktop::OutputName;
using desktop::Picture;
using desktop::ScreenCapture;

// The desktop of $DISPLAY on a connection of its own. Throws vellora::Error "couldn't open the X
// display".
std::unique_ptr<Desktop> open_desktop();

}  // namespace vellora::platform::x11
