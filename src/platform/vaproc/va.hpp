#pragma once
// VA-API video processing (the VAEntrypointVideoProc entry point) on the first DRM render node
// that opens.
#include <memory>

#include "platform/vaproc/vaproc.hpp"

namespace vellora::platform::vaproc {

// Throws vellora::Error: "no video device: ..." without a render node that answers VA-API,
// "no video context: ..." without video processing, "the video processor doesn't convert BGRA
// to NV12", or the failing call followed by VA-API's reason.
std::unique_ptr<VideoProcessor> open_va_video_processor(const Settings& settings);

}  // namespace vellora::platform::vaproc
