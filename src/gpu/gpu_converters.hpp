#pragma once
// The GPU converters a capture tries, over the platform's GPU pieces.
#include <functional>
#include <memory>
#include <string>

#include "gpu/converter.hpp"
#include "platform/gl/gl.hpp"
#include "platform/vaproc/vaproc.hpp"

namespace vellora::gpu {

struct GpuOpeners {
  std::function<std::string()> adapter;
  std::function<std::unique_ptr<platform::gl::Device>()> open_gl;
  platform::vaproc::OpenVideoProcessor open_video;
};

// The shader converter, then the video-processor converter, each logged by its own missing text
// when its set-up fails.
GpuConverters gpu_converters(GpuOpeners openers);

}  // namespace vellora::gpu
