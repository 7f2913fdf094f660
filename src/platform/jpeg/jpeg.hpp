#pragma once
// JPEG encoding of small pictures. A pure function of its input: there is no other
// implementation to pick, so modules link this directly.
#include <cstdint>
#include <span>
#include <vector>

namespace vellora::platform::jpeg {

enum class PixelOrder { bgrx, rgbx };

// The JPEG (4:2:0, at `quality` of 100) of a tightly packed picture of four bytes a pixel, alpha
// ignored. Throws vellora::Error for a size the encoder cannot take, too few bytes, or when the
// encoder fails.
std::vector<uint8_t> encode(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                            PixelOrder order, int quality);

}  // namespace vellora::platform::jpeg
