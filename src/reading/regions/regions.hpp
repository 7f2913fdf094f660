#pragma once
// Screens are watched in 32 x 32 tiles; changed tiles become reading regions: generous
// rectangles around them, grown until their edges lie on background, merged where they overlap
// and cut into bands of moderate height, one reading job each.
#include <cstdint>
#include <span>
#include <vector>

#include "reading/types.hpp"

namespace vellora::reading {

inline constexpr uint32_t kTileSize = 32;

struct TileGrid {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t columns = 0;
  uint32_t rows = 0;

  static TileGrid of(uint32_t width, uint32_t height) {
    return TileGrid{width, height, (width + kTileSize - 1) / kTileSize,
                    (height + kTileSize - 1) / kTileSize};
  }
  uint32_t tile_count() const { return columns * rows; }
};

// A frame's luma plane, borrowed: width x height bytes, stride = width.
struct LumaView {
  const uint8_t* bytes = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
};

// The luma plane of an I420 picture (Y first, then U and V): its first width x height bytes.
// A picture shorter than that is a fault of ours and refused.
LumaView plane_view(std::span<const uint8_t> picture, uint32_t width, uint32_t height);

Rect tile_rect(const TileGrid& grid, uint32_t index);
std::vector<Rect> tile_rects(const TileGrid& grid, const std::vector<uint32_t>& indices);
// The smallest rectangle covering the tiles; `indices` must not be empty.
Rect tiles_bounds(const TileGrid& grid, const std::vector<uint32_t>& indices);

Rect grow_to_background(const LumaView& luma, Rect rect);
std::vector<Rect> split_bands(const LumaView& luma, const Rect& rect);
// Every index must be below grid.tile_count().
std::vector<Rect> text_regions(const TileGrid& grid, const std::vector<uint32_t>& marked,
                               const LumaView& luma);

}  // namespace vellora::reading
