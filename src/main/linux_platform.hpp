#pragma once
#include "main/platform.hpp"

namespace vellora::program {

// The desktop and pointer of the X server, H.264 in hardware through VA-API where a video device
// answers (else OpenH264), Tesseract for the user's languages, the V4L2 cameras and the sound
// server's devices, libcurl for HTTP, and tokens sealed under a key kept in the Secret Service.
Platform linux_platform();

}  // namespace vellora::program
