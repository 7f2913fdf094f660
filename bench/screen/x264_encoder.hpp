#pragma once
// The benchmarks' reference encoder: libx264 through libavcodec, tuned for low latency at the
// same bitrate and keyframe interval as the program's encoders. Never part of the program.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/encoder/encoder.hpp"
#include "platform/encoder/libav_h264.hpp"

namespace vellora::bench {

// Throws when libavcodec has no libx264.
std::unique_ptr<platform::encoder::Encoder> open_x264(const platform::encoder::Settings& settings);

// A candidate's settings over the program's own for one codec: each option replaces the codec's
// option of that name, or is added after them.
void override_options(platform::encoder::LibavCodec& codec,
                      const std::vector<std::pair<std::string, std::string>>& options);

}  // namespace vellora::bench
