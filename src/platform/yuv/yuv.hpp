#pragma once
// The video pipeline's picture operations on I420 pictures held in one buffer (Y, then U and V,
// rows packed): scaling to another size, conversion to RGBA for small previews and to NV12 for
// encoders that take it; and scaling pictures of four bytes a pixel, for the displays' previews.
#include <cstdint>
#include <vector>

#include "base/colour.hpp"

namespace vellora::platform::yuv {

// A picture to read: `i420` holds width x height luma bytes followed by both chroma planes of
// half the size (rounded up).
struct I420View {
  const uint8_t* i420 = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Bytes of an I420 picture of this size.
std::size_t i420_size(uint32_t width, uint32_t height);

// The picture scaled (box-filtered, so thin text stays legible) to `width` x `height`. Throws
// vellora::Error for an empty size.
std::vector<uint8_t> scale_i420(I420View source, uint32_t width, uint32_t height);

// RGBA bytes (4 a pixel, rows packed) of the picture, read in its colour space. Throws
// vellora::Error for an empty size.
std::vector<uint8_t> i420_to_rgba(I420View source, ColourSpace space);

// An NV12 picture to write: luma rows `y_stride` bytes apart, then interleaved U, V rows
// `uv_stride` bytes apart, each of at least the picture's width.
struct Nv12Target {
  uint8_t* y = nullptr;
  int y_stride = 0;
  uint8_t* uv = nullptr;
  int uv_stride = 0;
};

// Writes the picture into `target` as NV12 (the same samples, chroma interleaved). Throws
// vellora::Error for an empty size.
void i420_to_nv12(I420View source, const Nv12Target& target);

// A picture of four bytes a pixel in any channel order (kept as it is), rows `stride` bytes
// apart.
struct PackedView {
  const uint8_t* pixels = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t stride = 0;
};

// The picture box-filtered to `width` x `height`, rows packed. Throws vellora::Error for an
// empty size or when it cannot be scaled.
std::vector<uint8_t> scale_packed(PackedView source, uint32_t width, uint32_t height);

}  // namespace vellora::platform::yuv
