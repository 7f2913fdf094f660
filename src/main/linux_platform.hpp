#pragma once
#include "main/platform.hpp"

namespace vellora::app {

// The desktop and pointer of the X server, H.264 in hardware through VA-API where a video device
// answers (else OpenH264), and Tesseract for the user's languages.
Platform linux_platform();

}  // namespace vellora::app
