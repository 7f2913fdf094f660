#pragma once
// The "video processor" converter: the GPU's video engine turns the picture into NV12, whose
// interleaved chroma is split into the U and V planes of I420.
#include <cstdint>
#include <memory>

#include "gpu/converter.hpp"
#include "platform/vaproc/vaproc.hpp"

namespace vellora::gpu {

// Sets the converter up for frames of width x height (even) with the matrix of that height.
// Throws vellora::Error.
std::unique_ptr<ColourConverter> make_video_processor_converter(
    const platform::vaproc::OpenVideoProcessor& open, uint32_t width, uint32_t height);

}  // namespace vellora::gpu
