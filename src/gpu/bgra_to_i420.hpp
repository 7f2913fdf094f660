#pragma once
// BGRA to limited-range I420 on the processor, with the BT.601 or BT.709 matrix. The packaged
// YUV library only offers BT.601 in this direction, so both matrices are done here alike.
#include <cstdint>

#include "capture/frame.hpp"

namespace vellora::gpu {

struct I420Planes {
  uint8_t* y;
  uint8_t* u;
  uint8_t* v;
};

// A zeroed frame of `width` x `height` (both even) with packed planes as below and the colour
// space its height calls for; `i420_planes` points into it.
capture::CapturedFrame empty_i420_frame(uint32_t width, uint32_t height);
I420Planes i420_planes(capture::CapturedFrame& frame);

// Converts the first `width` columns and `height` rows of a BGRA picture (rows `stride` bytes
// apart). Width and height must be even and non-zero; planes are packed (strides width,
// width/2, width/2). Chroma is taken from the average of each 2 x 2 block.
void bgra_to_i420(const uint8_t* bgra, uint32_t stride, uint32_t width, uint32_t height,
                  ColourSpace space, I420Planes out);

// Converts only rows top .. bottom - 1 (both even, bottom <= height) of such a picture into the
// planes of the whole frame, leaving every other row of them as it was.
void bgra_rows_to_i420(const uint8_t* bgra, uint32_t stride, uint32_t width, uint32_t top,
                       uint32_t bottom, ColourSpace space, I420Planes out);

namespace detail {
// The portable path alone, which the vector path must match bit for bit.
void bgra_to_i420_scalar(const uint8_t* bgra, uint32_t stride, uint32_t width, uint32_t height,
                         ColourSpace space, I420Planes out);
bool vector_path_available();
}  // namespace detail

}  // namespace vellora::gpu
