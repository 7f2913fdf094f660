#include "reading/read/cursors.hpp"

#include <algorithm>

#include "reading/ocr/image.hpp"

namespace vellora::reading {

namespace {

// The sizes of a character cell's block on screens read at their own resolution.
constexpr size_t kMinHeight = 10, kMaxHeight = 64, kMinWidth = 4, kMaxWidth = 40;
// The thickest outline taken for a cursor's.
constexpr size_t kMaxStroke = 3;

struct Patch {
  size_t x0, y0, x1, y1;  // inclusive
  size_t count;
};

}  // namespace

void erase_text_cursors(std::vector<uint8_t>& image, size_t width, size_t height, uint8_t bg) {
  if (width == 0 || height == 0 || image.size() < width * height)
    return;
  const auto ink = [&](size_t x, size_t y) { return is_ink(image[y * width + x], bg); };
  std::vector<uint8_t> seen(width * height, 0);
  std::vector<size_t> stack, members;
  for (size_t start = 0; start < width * height; ++start) {
    if (seen[start] || !is_ink(image[start], bg))
      continue;
    // The 4-connected patch: a glyph that only touches the block at a corner stays apart.
    Patch p{start % width, start / width, start % width, start / width, 0};
    members.clear();
    stack.assign(1, start);
    seen[start] = 1;
    while (!stack.empty()) {
      const size_t i = stack.back();
      stack.pop_back();
      members.push_back(i);
      const size_t x = i % width, y = i / width;
      p.x0 = std::min(p.x0, x), p.x1 = std::max(p.x1, x);
      p.y0 = std::min(p.y0, y), p.y1 = std::max(p.y1, y);
      const size_t next[4] = {x > 0 ? i - 1 : i, x + 1 < width ? i + 1 : i, y > 0 ? i - width : i,
                              y + 1 < height ? i + width : i};
      for (size_t n : next) {
        if (!seen[n] && is_ink(image[n], bg)) {
          seen[n] = 1;
          stack.push_back(n);
        }
      }
    }
    p.count = members.size();
    const size_t w = p.x1 - p.x0 + 1, h = p.y1 - p.y0 + 1;
    if (h < kMinHeight || h > kMaxHeight || w < kMinWidth || w > kMaxWidth || w > h)
      continue;
    const bool solid = p.count == w * h && 3 * w >= h;
    bool outline = false;
    if (!solid) {
      // Every pixel of the rectangle's edge is ink, and inside a stroke's width nothing is.
      size_t stroke = 1;
      while (stroke < kMaxStroke && 2 * (stroke + 1) < w && ink(p.x0 + stroke, p.y0 + h / 2))
        ++stroke;
      bool edges = true;
      for (size_t x = p.x0; x <= p.x1 && edges; ++x)
        edges = ink(x, p.y0) && ink(x, p.y1);
      for (size_t y = p.y0; y <= p.y1 && edges; ++y)
        edges = ink(p.x0, y) && ink(p.x1, y);
      const size_t inner_w = w - 2 * stroke, inner_h = h > 2 * stroke ? h - 2 * stroke : 0;
      outline = edges && inner_w >= 2 && inner_h >= 2 && p.count == w * h - inner_w * inner_h;
    }
    if (!solid && !outline)
      continue;
    for (size_t i : members)
      image[i] = bg;
  }
}

}  // namespace vellora::reading
