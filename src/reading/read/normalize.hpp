#pragma once
// Image preparation for reading: crops, and per-tile normalisation that turns every 32 x 32 tile
// into dark text on white whatever its colours on the screen.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "reading/types.hpp"

namespace vellora::reading {

// Rows rect.y .. rect.y + rect.h and columns rect.x .. rect.x + rect.w of a plane of `stride`
// bytes per row; the rectangle must lie inside the plane.
std::vector<uint8_t> crop_plane(const uint8_t* plane, size_t stride, const Rect& rect);

// Each tile's most frequent level becomes 255 and every other level darker by its distance from
// it, stretched by 255 / spread clamped to [min_factor, 2].
void normalize_tiles(uint8_t* image, size_t width, size_t height, float min_factor);

}  // namespace vellora::reading
