#pragma once
// OpenGL ES 3 through EGL, without any window: a DRM render node through GBM when the machine
// has one, else Mesa's surfaceless platform (llvmpipe).
#include <memory>
#include <string>

#include "platform/gl/gl.hpp"

namespace vellora::platform::gl {

// Opens a device on the machine's GPU or, without one, on the software renderer. Throws
// vellora::Error.
std::unique_ptr<Device> open_device();

// The renderer's description, asked once per process; empty when no device opens.
std::string adapter_name();

}  // namespace vellora::platform::gl
