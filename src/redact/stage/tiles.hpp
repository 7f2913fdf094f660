#pragma once
// Tile by tile comparison and copying of I420 pictures of one size (the Y plane, then U and V at
// half size, rows back to back), as the redaction stage holds back what changed.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "reading/regions/regions.hpp"
#include "reading/types.hpp"

namespace vellora::redact {

// Whether the tile's Y rows and the matching rows of U and V are equal in both pictures; the
// layout is that of a width x height picture. Stops at the first row that differs.
bool tile_equal(std::span<const uint8_t> held, std::span<const uint8_t> current, uint32_t width,
                uint32_t height, const Rect& tile);

// One flag per tile of the grid, true where the pictures differ.
std::vector<bool> changed_tiles(std::span<const uint8_t> held, std::span<const uint8_t> current,
                                const reading::TileGrid& grid);

// Copies the tile's pixels (all three planes) from one picture into the other.
void copy_tile(std::span<const uint8_t> from, std::span<uint8_t> to, uint32_t width,
               uint32_t height, const Rect& tile);

// Whether the pixels under `rect` (clipped to the picture, widened to even edges) are equal.
bool area_equal(std::span<const uint8_t> a, std::span<const uint8_t> b, uint32_t width,
                uint32_t height, const Rect& rect);

// The smallest rectangle of `area` holding every luma pixel that differs between the pictures;
// none when none does.
std::optional<Rect> changed_bounds(std::span<const uint8_t> a, std::span<const uint8_t> b,
                                   uint32_t width, const Rect& area);

// Fills `rect`, clipped to the picture and widened to even edges, with the flat dark grey of
// redaction boxes (Y 48, U and V 128).
void paint_box(std::span<uint8_t> picture, uint32_t width, uint32_t height, const Rect& rect);

// The ascending tile indices that changed or are still pending.
std::vector<uint32_t> tiles_to_read(const std::vector<bool>& changed,
                                    const std::vector<uint8_t>& pending);

inline constexpr uint8_t kBoxLuma = 48;
inline constexpr uint8_t kBoxChroma = 128;

// Bytes of a width x height I420 picture.
inline size_t i420_size(uint32_t width, uint32_t height) {
  return size_t(width) * height + 2 * (size_t(width / 2) * (height / 2));
}

}  // namespace vellora::redact
