#pragma once
// Which rows of a frame a capture's reported changes reach. Conversion works on pairs of rows
// (each pair shares its chroma row), so the rows answered start and end on even rows.
#include <cstdint>
#include <span>
#include <vector>

#include "base/rect.hpp"

namespace vellora::gpu {

// Rows top .. bottom - 1.
struct RowSpan {
  uint32_t top = 0;
  uint32_t bottom = 0;
  friend bool operator==(const RowSpan&, const RowSpan&) = default;
};

// The rows of a width x height frame (both even) that the changed parts, in the picture's
// pixels, touch: widened to whole row pairs, clipped to the frame, in order and merged where
// they meet. Parts wholly outside the frame (such as the odd last column of an odd-sized
// picture, which no frame shows) touch none.
std::vector<RowSpan> changed_row_pairs(std::span<const PhysicalRect> changed, uint32_t width,
                                       uint32_t height);

}  // namespace vellora::gpu
