#pragma once
// The benchmarks' reference encoder: libx264 through libavcodec, tuned for low latency at the
// same bitrate and keyframe interval as the program's encoders. Never part of the program.
#include <memory>

#include "platform/encoder/encoder.hpp"

namespace vellora::bench {

// Throws when libavcodec has no libx264.
std::unique_ptr<platform::encoder::Encoder> open_x264(const platform::encoder::Settings& settings);

}  // namespace vellora::bench
