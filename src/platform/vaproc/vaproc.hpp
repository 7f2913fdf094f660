#pragma once
// The GPU's video engine converting BGRA pictures to NV12 (VA-API video processing).
#include <cstdint>
#include <functional>
#include <memory>

#include "base/colour.hpp"

namespace vellora::platform::vaproc {

struct Settings {
  uint32_t width = 0;  // the even size of the output, whose pixels are the picture's first ones
  uint32_t height = 0;
  ColourSpace matrix = ColourSpace::bt709;
};

// An NV12 picture while it is mapped: width x height luma bytes, rows `y_pitch` apart, then
// height/2 rows of interleaved U, V pairs, `uv_pitch` apart.
struct Nv12 {
  const uint8_t* y = nullptr;
  uint32_t y_pitch = 0;
  const uint8_t* uv = nullptr;
  uint32_t uv_pitch = 0;
};

class VideoProcessor {
 public:
  virtual ~VideoProcessor() = default;
  // Converts the first width x height pixels of a BGRA picture (rows `stride` bytes apart) and
  // hands the result to `read` while it is mapped. Throws vellora::Error.
  virtual void process(const uint8_t* bgra, uint32_t stride,
                       const std::function<void(const Nv12&)>& read) = 0;
};

using OpenVideoProcessor = std::function<std::unique_ptr<VideoProcessor>(const Settings&)>;

}  // namespace vellora::platform::vaproc
