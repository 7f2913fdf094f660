#pragma once
// Image preparation for reading: crops, and normalisation that turns text into dark text on white
// whatever its colours on the screen. Each pixel is measured against the background of the area
// it lies in (the nearest flat stretch of the screen), not against a fixed tile, so a light page
// beside a dark border, or a coloured line in a dark editor, reads like text in the middle of a
// plain window; where colour planes are given, a difference of colour counts like one of
// brightness.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "reading/types.hpp"

namespace vellora::reading {

// Rows rect.y .. rect.y + rect.h and columns rect.x .. rect.x + rect.w of a plane of `stride`
// bytes per row; the rectangle must lie inside the plane.
std::vector<uint8_t> crop_plane(const uint8_t* plane, size_t stride, const Rect& rect);

// A region's planes at full resolution, rows back to back: luma, and chroma (both or none) as
// one sample per pixel.
struct RegionPlanes {
  std::vector<uint8_t> y;
  std::vector<uint8_t> u;
  std::vector<uint8_t> v;
  size_t width = 0;
  size_t height = 0;
};

// The region's planes out of a picture whose chroma planes start at `u` and `v`, `chroma_stride`
// bytes a row, one chroma sample for `subsampling` x `subsampling` pixels (2: I420's half size;
// 1: full resolution); null chroma gives luma only. Chroma that is flat over the whole region is
// left out: it cannot show text.
RegionPlanes crop_planes(const uint8_t* y, const uint8_t* u, const uint8_t* v, size_t stride,
                         size_t chroma_stride, const Rect& rect, size_t subsampling = 2);

// Each pixel's distance from the background around it: the largest difference in any plane from
// the nearest pixel of a flat stretch (pixels whose 7 x 7 neighbourhood is flat, and every pixel
// of their level joined to them), so that a page's first columns beside a border, and text on
// them, are measured against the page. Where no flat pixel lies within 40 pixels,
// the background is the most frequent level of the pixel's 32 x 32 tile.
std::vector<uint8_t> background_distance(const RegionPlanes& planes);

// Distances turned into dark ink on white: each 32 x 32 tile is stretched by 255 / spread
// clamped to [min_factor, 2]; a tile whose spread is under 30 (text that differs from its
// background by little) is stretched until its strongest ink is 128 levels from white.
std::vector<uint8_t> ink_on_white(const std::vector<uint8_t>& distance, size_t width, size_t height,
                                  float min_factor);

// The luma-only normalisation of an image, in place.
void normalize_tiles(uint8_t* image, size_t width, size_t height, float min_factor);

}  // namespace vellora::reading
