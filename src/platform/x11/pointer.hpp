#pragma once
// The X11 implementation of the pointer position.
#include <memory>

#include "platform/pointer/pointer.hpp"

namespace vellora::platform::x11 {

// A reader on its own connection to $DISPLAY. Throws vellora::Error "couldn't open the X display".
std::unique_ptr<pointer::PointerReader> open_pointer_reader();

}  // namespace vellora::platform::x11
