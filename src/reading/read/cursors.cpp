#include "reading/read/cursors.hpp"

#include <algorithm>
#include <optional>

#include "reading/ocr/image.hpp"

namespace vellora::reading {

namespace {

// The sizes of a character cell's block on screens read at their own resolution.
constexpr size_t kMinHeight = 10, kMaxHeight = 64, kMinWidth = 4, kMaxWidth = 40;
// The thickest outline taken for a cursor's, and for one read from half-size colour planes.
constexpr size_t kMaxStroke = 3, kMaxBlurredStroke = 2 * kMaxStroke;

struct Patch {
  size_t x0, y0, x1, y1;  // inclusive
  size_t count;
};

struct Block {
  size_t x0, y0, x1, y1;  // inclusive
};

bool cell_sized(size_t w, size_t h) {
  return h >= kMinHeight && h <= kMaxHeight && w >= kMinWidth && w <= kMaxWidth && w <= h;
}

// A patch's own pixels over its bounding box, rows back to back; outside it, nothing.
struct PatchMask {
  size_t width = 0, height = 0;
  std::vector<uint8_t> bits;
  bool at(size_t x, size_t y) const { return x < width && y < height && bits[y * width + x]; }
};

// A block at the foot of a patch whose top edge a glyph of the line above touches: where colour
// alone carries the text, the half-size chroma planes blur a descender into the cursor under it,
// and round the block's corners by a pixel or two. Read from the patch's bottom row up, within
// the columns of the block's sides: filled rows (the whole block, or an outline's foot), then rows
// that are ink at both sides only, then filled rows to the top; above, only what hangs into it
// (inside its columns, narrower than it). A letter's curve (an O's) has rows that are neither,
// and a stem joined to a bar (a T's) is wider above. Coordinates are the mask's own.
std::optional<Block> block_at_foot(const PatchMask& m) {
  const size_t yb = m.height - 1;
  // The sides: the ink's extent over the lowest cell's height of rows.
  size_t a = m.width, b = 0;
  for (size_t y = yb + 1 - kMinHeight; y <= yb; ++y)
    for (size_t x = 0; x < m.width; ++x)
      if (m.at(x, y))
        a = std::min(a, x), b = std::max(b, x);
  if (a > b || b - a + 1 < kMinWidth || b - a + 1 > kMaxWidth)
    return std::nullopt;
  const size_t w = b - a + 1;
  const size_t round = w >= 8 ? 2 : 1;  // how far blurring rounds a corner in
  const auto outside = [&](size_t y) {
    for (size_t x = 0; x < m.width; ++x)
      if (m.at(x, y) && (x < a || x > b))
        return true;
    return false;
  };
  const auto filled = [&](size_t y) {
    for (size_t x = a + round; x + round <= b; ++x)
      if (!m.at(x, y))
        return false;
    return !outside(y);
  };
  const auto sides_only = [&](size_t y) {
    if (!m.at(a, y) || !m.at(b, y) || outside(y))
      return false;
    size_t left = 0, right = 0;
    while (left < w && m.at(a + left, y))
      ++left;
    while (right < w && m.at(b - right, y))
      ++right;
    if (left > kMaxBlurredStroke || right > kMaxBlurredStroke)
      return false;
    for (size_t x = a + left; x + right <= b; ++x)
      if (m.at(x, y))
        return false;
    return true;
  };
  const auto full_sides = [&](size_t y) { return filled(y) && m.at(a, y) && m.at(b, y); };
  const auto hangs_into = [&](size_t y) {
    if (outside(y))
      return false;
    size_t count = 0;
    for (size_t x = a; x <= b; ++x)
      count += m.at(x, y) ? 1 : 0;
    return 3 * count <= 2 * w;
  };
  // Counts the rows from `y` up that pass `test`, at most `most`; `y` is left on the first that
  // does not (or wraps below zero past the top).
  const auto climb = [&](size_t& y, size_t most, auto test) {
    size_t n = 0;
    while (n < most && y < m.height && test(y))
      ++n, --y;
    return n;
  };
  size_t y = yb;
  const size_t foot = climb(y, kMaxHeight, filled);
  if (foot == 0 || y >= m.height)
    return std::nullopt;
  size_t h = 0;
  if (foot >= kMinHeight) {
    // Solid: straight sides between its ends.
    for (size_t r = y + 2; r + 1 < yb; ++r)
      if (!full_sides(r))
        return std::nullopt;
    if (3 * w < foot)
      return std::nullopt;
    h = foot;
  } else {
    if (foot > kMaxBlurredStroke)
      return std::nullopt;
    const size_t sides = climb(y, kMaxHeight, sides_only);
    if (sides < 2 || y >= m.height)
      return std::nullopt;
    const size_t top = climb(y, kMaxBlurredStroke, filled);
    if (top == 0 || y >= m.height)
      return std::nullopt;
    h = foot + sides + top;
  }
  // A cell is about twice as high as wide; a letter's bowl under its stem (b, d) is about square.
  if (!cell_sized(w, h) || 2 * h < 3 * w || !hangs_into(y))
    return std::nullopt;
  return Block{a, yb + 1 - h, b, yb};
}

void erase_block_at_foot(std::vector<uint8_t>& image, size_t width,
                         const std::vector<size_t>& members, const Patch& p, uint8_t bg) {
  // The block alone is a cell high; a glyph joined to it makes the patch taller.
  if (p.y1 - p.y0 + 1 <= kMinHeight + 1)
    return;
  PatchMask mask{p.x1 - p.x0 + 1, p.y1 - p.y0 + 1, {}};
  mask.bits.assign(mask.width * mask.height, 0);
  for (size_t i : members)
    mask.bits[(i / width - p.y0) * mask.width + (i % width - p.x0)] = 1;
  const auto block = block_at_foot(mask);
  if (!block)
    return;
  for (size_t y = block->y0; y <= block->y1; ++y)
    for (size_t x = block->x0; x <= block->x1; ++x)
      if (mask.at(x, y))
        image[(p.y0 + y) * width + p.x0 + x] = bg;
}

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
    if (!cell_sized(w, h)) {
      erase_block_at_foot(image, width, members, p, bg);
      continue;
    }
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
    if (!solid && !outline) {
      erase_block_at_foot(image, width, members, p, bg);
      continue;
    }
    for (size_t i : members)
      image[i] = bg;
  }
}

}  // namespace vellora::reading
