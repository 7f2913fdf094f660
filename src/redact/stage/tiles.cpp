/*
 * Compares, copies and overpaints rectangles of I420 pictures held as flat byte buffers. Each
 * whole-tile or box operation first turns its rectangle into three plane areas, then works row by
 * row on them, so comparing and copying touch the same bytes. Rectangles that may be odd or reach
 * past the edge are clipped and evened out first; tile rectangles are used as given. Nothing is
 * kept between calls, and buffer sizes are not checked, so callers must pass full pictures of the
 * stated size.
 */
#include "redact/stage/tiles.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace vellora::redact {

namespace {

// The rows and columns of one plane that a rectangle of the full picture covers.
struct PlaneArea {
  size_t offset = 0;
  size_t stride = 0;
  uint32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};

// Y, U and V areas of a tile: chroma rows y/2 .. ceil((y+h)/2) clipped to the half plane.
std::array<PlaneArea, 3> tile_areas(uint32_t W, uint32_t H, const Rect& t) {
  const uint32_t cw = W / 2, ch = H / 2;
  const uint32_t cx0 = t.x / 2, cy0 = t.y / 2;
  // Rounding up takes in the chroma sample that an odd edge shares: x 4 with width 3 gives columns
  // 2 up to (7 + 1) / 2 = 4, exclusive. The 64-bit sum keeps large coordinates from wrapping.
  const auto cx1 = uint32_t(std::min<uint64_t>(cw, (uint64_t(t.x) + t.w + 1) / 2));
  const auto cy1 = uint32_t(std::min<uint64_t>(ch, (uint64_t(t.y) + t.h + 1) / 2));
  // U starts right after Y and V after U: in a 4x4 picture at bytes 16 and 20.
  const size_t y_size = size_t(W) * H, c_size = size_t(cw) * ch;
  return {PlaneArea{0, W, t.x, t.x + t.w, t.y, t.y + t.h},
          PlaneArea{y_size, cw, cx0, cx1, cy0, cy1},
          PlaneArea{y_size + c_size, cw, cx0, cx1, cy0, cy1}};
}

// A rectangle clipped to the picture with even edges: left and top rounded down, right and
// bottom rounded up; empty when it lies outside.
Rect even_clip(uint32_t W, uint32_t H, const Rect& r) {
  // For x 5 and width 4 in a wide picture, left becomes 4 and right goes from 9 to 10, so the box
  // covers whole 2x2 chroma blocks.
  const uint32_t left = std::min(r.x, W) & ~1u;
  const uint32_t top = std::min(r.y, H) & ~1u;
  auto right = uint32_t(std::min<uint64_t>(uint64_t(r.x) + r.w, W));
  auto bottom = uint32_t(std::min<uint64_t>(uint64_t(r.y) + r.h, H));
  right = std::min(W, (right + 1) & ~1u);
  bottom = std::min(H, (bottom + 1) & ~1u);
  return Rect{left, top, right > left ? right - left : 0, bottom > top ? bottom - top : 0};
}

}  // namespace

bool tile_equal(std::span<const uint8_t> held, std::span<const uint8_t> current, uint32_t width,
                uint32_t height, const Rect& tile) {
  for (const PlaneArea& a : tile_areas(width, height, tile)) {
    // At width 33 the last tile is one pixel wide and its chroma columns run from 16 to min(16,
    // 17) = 16, so it has no chroma to compare.
    if (a.x1 <= a.x0)
      continue;
    for (uint32_t y = a.y0; y < a.y1; ++y) {
      const size_t at = a.offset + size_t(y) * a.stride + a.x0;
      if (std::memcmp(held.data() + at, current.data() + at, a.x1 - a.x0) != 0)
        return false;
    }
  }
  return true;
}

std::vector<bool> changed_tiles(std::span<const uint8_t> held, std::span<const uint8_t> current,
                                const reading::TileGrid& grid) {
  std::vector<bool> changed(grid.tile_count());
  for (uint32_t i = 0; i < grid.tile_count(); ++i)
    changed[i] = !tile_equal(held, current, grid.width, grid.height, reading::tile_rect(grid, i));
  return changed;
}

// Afterwards tile_equal holds for this tile. The two buffers must not overlap, as memcpy requires.
void copy_tile(std::span<const uint8_t> from, std::span<uint8_t> to, uint32_t width,
               uint32_t height, const Rect& tile) {
  for (const PlaneArea& a : tile_areas(width, height, tile)) {
    if (a.x1 <= a.x0)
      continue;
    for (uint32_t y = a.y0; y < a.y1; ++y) {
      const size_t at = a.offset + size_t(y) * a.stride + a.x0;
      std::memcpy(to.data() + at, from.data() + at, a.x1 - a.x0);
    }
  }
}

bool area_equal(std::span<const uint8_t> a, std::span<const uint8_t> b, uint32_t width,
                uint32_t height, const Rect& rect) {
  const Rect r = even_clip(width, height, rect);
  // An empty area has no pixels that could differ, so it counts as equal.
  if (r.w == 0 || r.h == 0)
    return true;
  return tile_equal(a, b, width, height, r);
}

// Reads luma only, so a change in colour alone goes unnoticed. The area is not clipped and must
// lie inside the picture.
std::optional<Rect> changed_bounds(std::span<const uint8_t> a, std::span<const uint8_t> b,
                                   uint32_t width, const Rect& area) {
  uint32_t x0 = UINT32_MAX, y0 = UINT32_MAX, x1 = 0, y1 = 0;
  for (uint32_t y = area.y; y < area.y + area.h; ++y) {
    const size_t row = size_t(y) * width;
    for (uint32_t x = area.x; x < area.x + area.w; ++x) {
      if (a[row + x] == b[row + x])
        continue;
      x0 = std::min(x0, x), x1 = std::max(x1, x + 1);
      y0 = std::min(y0, y), y1 = std::max(y1, y + 1);
    }
  }
  // Right edges are exclusive, so a single differing pixel sets x1 to at least 1, and 0 means none
  // was found.
  if (x1 == 0)
    return std::nullopt;
  return Rect{x0, y0, x1 - x0, y1 - y0};
}

void paint_box(std::span<uint8_t> picture, uint32_t width, uint32_t height, const Rect& rect) {
  const Rect r = even_clip(width, height, rect);
  if (r.w == 0 || r.h == 0)
    return;
  const auto areas = tile_areas(width, height, r);
  for (size_t p = 0; p < 3; ++p) {
    const PlaneArea& a = areas[p];
    const uint8_t level = p == 0 ? kBoxLuma : kBoxChroma;
    for (uint32_t y = a.y0; y < a.y1; ++y)
      std::memset(picture.data() + a.offset + size_t(y) * a.stride + a.x0, level, a.x1 - a.x0);
  }
}

std::vector<uint32_t> tiles_to_read(const std::vector<bool>& changed,
                                    const std::vector<uint8_t>& pending) {
  std::vector<uint32_t> out;
  // A pending list shorter than the flags is allowed; tiles past its end count only when changed.
  for (size_t i = 0; i < changed.size(); ++i)
    if (changed[i] || (i < pending.size() && pending[i] == 1))
      out.push_back(uint32_t(i));
  return out;
}

}  // namespace vellora::redact
