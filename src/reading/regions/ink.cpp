/*
 * Finds the background of a rectangle as the most frequent level of each plane, then tests pixels,
 * rows and columns against it. Coordinates are luma pixels of the whole picture, halved for
 * chroma. Callers compute the background once and pass it to the tests.
 */
#include "reading/regions/ink.hpp"

#include "reading/ocr/image.hpp"

namespace vellora::reading {

Background rect_background(const LumaView& luma, const Rect& r) {
  Background bg;
  Histogram h{};
  for (uint32_t y = r.y; y < r.y + r.h; ++y)
    for (uint32_t x = r.x; x < r.x + r.w; ++x)
      ++h[luma.bytes[size_t(y) * luma.width + x]];
  bg.y = histogram_mode(h);
  if (luma.u && luma.v) {
    Histogram hu{}, hv{};
    const size_t cw = luma.width / 2;
    // Bounds are rounded outwards: columns 3 to 6 use chroma columns 1 to 3. They are also
    // clipped, since an odd last column or row has no sample of its own.
    for (uint32_t y = r.y / 2; y < (r.y + r.h + 1) / 2 && y < luma.height / 2; ++y) {
      for (uint32_t x = r.x / 2; x < (r.x + r.w + 1) / 2 && x < cw; ++x) {
        ++hu[luma.u[y * cw + x]];
        ++hv[luma.v[y * cw + x]];
      }
    }
    bg.u = histogram_mode(hu);
    bg.v = histogram_mode(hv);
  }
  return bg;
}

bool region_ink(const LumaView& luma, uint32_t x, uint32_t y, const Background& bg) {
  // A luma difference of 12 levels is enough and 11 is not; chroma is consulted only when luma
  // does not decide.
  if (levels_differ(luma.bytes[size_t(y) * luma.width + x], bg.y))
    return true;
  if (!luma.u || !luma.v)
    return false;
  const size_t c = size_t(y / 2) * (luma.width / 2) + x / 2;
  return levels_differ(luma.u[c], bg.u) || levels_differ(luma.v[c], bg.v);
}

// Takes the row before the column, unlike the column functions, and stops at the first ink.
bool row_has_ink(const LumaView& luma, uint32_t y, uint32_t x, uint32_t w, const Background& bg) {
  for (uint32_t i = x; i < x + w; ++i)
    if (region_ink(luma, i, y, bg))
      return true;
  return false;
}

uint32_t column_ink(const LumaView& luma, uint32_t x, uint32_t y, uint32_t h,
                    const Background& bg) {
  uint32_t n = 0;
  for (uint32_t i = y; i < y + h; ++i)
    n += region_ink(luma, x, i, bg) ? 1 : 0;
  return n;
}

bool column_has_ink(const LumaView& luma, uint32_t x, uint32_t y, uint32_t h,
                    const Background& bg) {
  for (uint32_t i = y; i < y + h; ++i)
    if (region_ink(luma, x, i, bg))
      return true;
  return false;
}

}  // namespace vellora::reading
