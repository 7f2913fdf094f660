#pragma once
// The 3:2 area filter: every 3 x 3 block of samples becomes 2 x 2, each the mean of the area it
// covers (the box filter at 1.5:1). A block's rows depend on no others, so a picture can be
// scaled again in parts.
#include <cstdint>

namespace vellora::platform::yuv {

// Three rows of `width` samples (a multiple of 3) scaled to two rows of width * 2 / 3.
void area_3_to_2_rows(const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, uint32_t width,
                      uint8_t* d0, uint8_t* d1);

}  // namespace vellora::platform::yuv
