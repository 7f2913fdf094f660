#pragma once
// What counts as ink in a region of a screen, shared by the ways regions are grown and cut.
#include <cstdint>

#include "reading/regions/regions.hpp"

namespace vellora::reading {

// Against a rectangle's background, in any plane; looser than the ink of reading, so that text
// only a little brighter or darker than its background, or of another colour, still counts.
inline constexpr int kRegionInk = 12;

inline bool levels_differ(uint8_t a, uint8_t b) {
  return (a > b ? a - b : b - a) >= kRegionInk;
}

struct Background {
  uint8_t y = 255;
  uint8_t u = 128;
  uint8_t v = 128;
};

// The most common level of each plane in `r`.
Background rect_background(const LumaView& luma, const Rect& r);
bool region_ink(const LumaView& luma, uint32_t x, uint32_t y, const Background& bg);
bool row_has_ink(const LumaView& luma, uint32_t y, uint32_t x, uint32_t w, const Background& bg);
// How many of the rows y .. y + h of column x are ink.
uint32_t column_ink(const LumaView& luma, uint32_t x, uint32_t y, uint32_t h, const Background& bg);
bool column_has_ink(const LumaView& luma, uint32_t x, uint32_t y, uint32_t h, const Background& bg);

}  // namespace vellora::reading
