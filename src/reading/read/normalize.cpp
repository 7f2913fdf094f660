#include "reading/read/normalize.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "reading/ocr/image.hpp"

namespace vellora::reading {
namespace {
constexpr size_t kTile = 32;
}

std::vector<uint8_t> crop_plane(const uint8_t* plane, size_t stride, const Rect& rect) {
  std::vector<uint8_t> out(size_t(rect.w) * rect.h);
  if (rect.w == 0)
    return out;
  for (uint32_t row = 0; row < rect.h; ++row)
    std::memcpy(out.data() + size_t(row) * rect.w, plane + (size_t(rect.y) + row) * stride + rect.x,
                rect.w);
  return out;
}

void normalize_tiles(uint8_t* image, size_t width, size_t height, float min_factor) {
  const size_t cols = (width + kTile - 1) / kTile, rows = (height + kTile - 1) / kTile;
  struct TileLevel {
    uint8_t bg;
    float factor;
  };
  std::vector<TileLevel> levels(cols * rows);
  for (size_t ty = 0; ty < rows; ++ty) {
    for (size_t tx = 0; tx < cols; ++tx) {
      const size_t x0 = tx * kTile, x1 = std::min(width, x0 + kTile);
      const size_t y0 = ty * kTile, y1 = std::min(height, y0 + kTile);
      Histogram h{};
      for (size_t y = y0; y < y1; ++y)
        for (size_t x = x0; x < x1; ++x)
          ++h[image[y * width + x]];
      const uint8_t bg = histogram_mode(h);
      int spread = 0;
      for (int v = 0; v < 256; ++v)
        if (h[v])
          spread = std::max(spread, std::abs(v - int(bg)));
      const float factor =
          spread == 0 ? 1.0f : std::clamp(255.0f / float(spread), min_factor, 2.0f);
      levels[ty * cols + tx] = {bg, factor};
    }
  }
  for (size_t y = 0; y < height; ++y) {
    const size_t ty = y / kTile;
    uint8_t* row = image + y * width;
    for (size_t x = 0; x < width; ++x) {
      const auto& level = levels[ty * cols + x / kTile];
      const float t =
          std::clamp(float(std::abs(int(row[x]) - int(level.bg))) * level.factor, 0.0f, 255.0f);
      row[x] = uint8_t(255 - int(t));
    }
  }
}

}  // namespace vellora::reading
