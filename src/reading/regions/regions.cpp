#include "reading/regions/regions.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "reading/ocr/image.hpp"

namespace vellora::reading {
namespace {

// Against a rectangle's background level; looser than the ink of reading.
constexpr int kRegionInk = 25;

uint8_t rect_background(const LumaView& luma, const Rect& r) {
  Histogram h{};
  for (uint32_t y = r.y; y < r.y + r.h; ++y)
    for (uint32_t x = r.x; x < r.x + r.w; ++x)
      ++h[luma.bytes[size_t(y) * luma.width + x]];
  return histogram_mode(h);
}

bool region_ink(uint8_t v, uint8_t bg) {
  return std::abs(int(v) - int(bg)) >= kRegionInk;
}

bool row_has_ink(const LumaView& luma, uint32_t y, uint32_t x, uint32_t w, uint8_t bg) {
  const uint8_t* row = luma.bytes + size_t(y) * luma.width;
  for (uint32_t i = x; i < x + w; ++i)
    if (region_ink(row[i], bg))
      return true;
  return false;
}

bool column_has_ink(const LumaView& luma, uint32_t x, uint32_t y, uint32_t h, uint8_t bg) {
  for (uint32_t i = y; i < y + h; ++i)
    if (region_ink(luma.bytes[size_t(i) * luma.width + x], bg))
      return true;
  return false;
}

}  // namespace

LumaView plane_view(std::span<const uint8_t> picture, uint32_t width, uint32_t height) {
  if (picture.size() < size_t(width) * height)
    throw std::length_error("picture shorter than its luma plane");
  return LumaView{picture.data(), width, height};
}

Rect tile_rect(const TileGrid& grid, uint32_t index) {
  // Callers only name tiles of the grid; anything else is a fault of ours.
  if (index >= grid.tile_count())
    throw std::out_of_range("tile index beyond the grid");
  const uint32_t x = (index % grid.columns) * kTileSize;
  const uint32_t y = (index / grid.columns) * kTileSize;
  return Rect{x, y, std::min(grid.width - x, kTileSize), std::min(grid.height - y, kTileSize)};
}

std::vector<Rect> tile_rects(const TileGrid& grid, const std::vector<uint32_t>& indices) {
  std::vector<Rect> out;
  out.reserve(indices.size());
  for (uint32_t i : indices)
    out.push_back(tile_rect(grid, i));
  return out;
}

Rect tiles_bounds(const TileGrid& grid, const std::vector<uint32_t>& indices) {
  Rect bounds = tile_rect(grid, indices.front());
  for (uint32_t i : indices)
    bounds = bounding(bounds, tile_rect(grid, i));
  return bounds;
}

Rect grow_to_background(const LumaView& luma, Rect r) {
  if (r.w == 0 || r.h == 0)
    return r;
  const uint8_t bg = rect_background(luma, r);
  while (true) {
    const Rect before = r;
    while (r.y > 0 && row_has_ink(luma, r.y, r.x, r.w, bg))
      --r.y, ++r.h;
    while (r.y + r.h < luma.height && row_has_ink(luma, r.y + r.h - 1, r.x, r.w, bg))
      ++r.h;
    while (r.x > 0 && column_has_ink(luma, r.x, r.y, r.h, bg))
      --r.x, ++r.w;
    while (r.x + r.w < luma.width && column_has_ink(luma, r.x + r.w - 1, r.y, r.h, bg))
      ++r.w;
    if (r == before)
      return r;
  }
}

std::vector<Rect> split_bands(const LumaView& luma, const Rect& rect) {
  std::vector<Rect> bands;
  uint32_t g = rect.y;
  const uint32_t b = rect.y + rect.h;
  const uint8_t bg = rect.w && rect.h ? rect_background(luma, rect) : 255;
  while (b - g > 384) {
    std::optional<uint32_t> cut;
    for (uint32_t d = 0; d < 64 && !cut; ++d) {
      for (uint32_t c : {g + 256 + d, g + 256 - d}) {
        if (c > g && c < b && !row_has_ink(luma, c, rect.x, rect.w, bg)) {
          cut = c;
          break;
        }
      }
    }
    if (!cut)
      break;
    bands.push_back(Rect{rect.x, g, rect.w, *cut - g});
    g = *cut;
  }
  bands.push_back(Rect{rect.x, g, rect.w, b - g});
  return bands;
}

std::vector<Rect> text_regions(const TileGrid& grid, const std::vector<uint32_t>& marked,
                               const LumaView& luma) {
  if (marked.empty())
    return {};
  std::vector<uint8_t> table(size_t(grid.columns) * grid.rows, 0);
  for (uint32_t i : marked)
    table.at(i) = 1;
  auto row_marked = [&](uint32_t r) {
    const auto* row = table.data() + size_t(r) * grid.columns;
    return std::any_of(row, row + grid.columns, [](uint8_t m) { return m != 0; });
  };

  std::vector<Rect> rects;
  uint32_t r = 0;
  while (r < grid.rows) {
    if (!row_marked(r)) {
      ++r;
      continue;
    }
    const uint32_t r0 = r;
    while (r < grid.rows && row_marked(r))
      ++r;
    const uint32_t r1 = r;
    uint32_t c0 = grid.columns, c1 = 0;
    for (uint32_t row = r0; row < r1; ++row)
      for (uint32_t c = 0; c < grid.columns; ++c)
        if (table[size_t(row) * grid.columns + c])
          c0 = std::min(c0, c), c1 = std::max(c1, c);
    const int64_t x0 = std::max<int64_t>(int64_t(kTileSize) * c0 - 256, 0);
    const int64_t y0 = std::max<int64_t>(int64_t(kTileSize) * r0 - 32, 0);
    const int64_t x1 = std::min<int64_t>(int64_t(kTileSize) * c1 + 288, grid.width);
    const int64_t y1 = std::min<int64_t>(int64_t(kTileSize) * r1 + 32, grid.height);
    rects.push_back(grow_to_background(
        luma, Rect{uint32_t(x0), uint32_t(y0), uint32_t(x1 - x0), uint32_t(y1 - y0)}));
  }

  bool merged = true;
  while (merged) {
    merged = false;
    for (size_t k = 0; k < rects.size() && !merged; ++k) {
      for (size_t l = k + 1; l < rects.size(); ++l) {
        if (!overlaps(rects[k], rects[l]))
          continue;
        rects[k] = grow_to_background(luma, bounding(rects[k], rects[l]));
        rects[l] = rects.back();
        rects.pop_back();
        merged = true;
        break;
      }
    }
  }

  std::vector<Rect> out;
  for (const auto& rect : rects) {
    auto bands = split_bands(luma, rect);
    out.insert(out.end(), bands.begin(), bands.end());
  }
  return out;
}

}  // namespace vellora::reading
