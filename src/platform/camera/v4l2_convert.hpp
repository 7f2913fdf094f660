#pragma once
// Camera pictures as V4L2 devices hand them over (packed YUYV, or MJPEG), turned into I420 at the
// size the pipeline asked for.
#include <cstdint>
#include <span>
#include <vector>

namespace vellora::platform::camera {

enum class PixelFormat { yuyv, mjpeg };

// One picture as the device wrote it: `stride` bytes per row for YUYV (0: width x 2); the JPEG
// data as it came for MJPEG.
struct RawPicture {
  PixelFormat format = PixelFormat::yuyv;
  std::span<const uint8_t> bytes;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t stride = 0;
};

// The picture as I420 at `width` x `height` (even), scaled when the device's size differs. Throws
// vellora::Error for a picture that is too short for its size or a JPEG that does not decode.
std::vector<uint8_t> to_i420(const RawPicture& raw, uint32_t width, uint32_t height);

}  // namespace vellora::platform::camera
