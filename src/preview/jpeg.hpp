#pragma once
// Small JPEG pictures as data URLs, for the previews of the displays and the mirror pictures.
#include <cstdint>
#include <span>
#include <string>

#include "platform/jpeg/jpeg.hpp"

namespace vellora::preview {

using platform::jpeg::PixelOrder;

// "data:image/jpeg;base64,{}" with the JPEG of a tightly packed 4-byte-a-pixel picture (alpha
// ignored). Throws vellora::Error when it cannot be encoded.
std::string jpeg_data_url(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                          PixelOrder order);

// Standard base64 with padding.
std::string base64(std::span<const uint8_t> bytes);

}  // namespace vellora::preview
