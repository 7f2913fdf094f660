#include "reading/regions/regions.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "reading/ocr/image.hpp"
#include "reading/regions/ink.hpp"

namespace vellora::reading {
namespace {

// Rows of which a column must be ink to be a solid edge (a window's border), not text.
constexpr double kSolid = 0.9;
// At most this many lines are taken in below and above for values wrapped onto the next line.
constexpr int kWrapsDown = 2;
constexpr int kWrapsUp = 1;

// The nearest column with ink within kLineGap beyond the edge on one side (-1 left, +1 right),
// unless it is a solid edge.
std::optional<uint32_t> ink_beyond(const LumaView& luma, const Rect& r, int side,
                                   const Background& bg) {
  for (uint32_t d = 1; d <= kLineGap; ++d) {
    int64_t c = side < 0 ? int64_t(r.x) - d : int64_t(r.x) + r.w - 1 + d;
    if (c < 0 || c >= int64_t(luma.width))
      return std::nullopt;
    const uint32_t n = column_ink(luma, uint32_t(c), r.y, r.h, bg);
    if (n == 0)
      continue;
    if (r.h >= 16 && double(n) >= kSolid * r.h)
      return std::nullopt;
    return uint32_t(c);
  }
  return std::nullopt;
}

// Whether a solid column or the picture's edge lies within kLineGap right of `r`.
bool ends_at_right_edge(const LumaView& luma, const Rect& r, const Background& bg) {
  for (uint32_t d = 0; d <= kLineGap; ++d) {
    const uint64_t c = uint64_t(r.x) + r.w + d;
    if (c >= luma.width)
      return true;
    if (r.h >= 16 && double(column_ink(luma, uint32_t(c), r.y, r.h, bg)) >= kSolid * r.h)
      return true;
  }
  return false;
}

// The rows [first, second) of the line of ink that ends at or above row `from` scanning up, or
// starts at or below it scanning down, within r's rows.
struct Rows {
  uint32_t y0 = 0, y1 = 0;
};

std::optional<Rows> last_line(const LumaView& luma, const Rect& r, const Background& bg) {
  uint32_t y = r.y + r.h;
  while (y > r.y && !row_has_ink(luma, y - 1, r.x, r.w, bg))
    --y;
  if (y == r.y)
    return std::nullopt;
  const uint32_t y1 = y;
  while (y > r.y && row_has_ink(luma, y - 1, r.x, r.w, bg))
    --y;
  return Rows{y, y1};
}

std::optional<Rows> first_line(const LumaView& luma, const Rect& r, const Background& bg) {
  uint32_t y = r.y;
  while (y < r.y + r.h && !row_has_ink(luma, y, r.x, r.w, bg))
    ++y;
  if (y == r.y + r.h)
    return std::nullopt;
  const uint32_t y0 = y;
  while (y < r.y + r.h && row_has_ink(luma, y, r.x, r.w, bg))
    ++y;
  return Rows{y0, y};
}

// The rightmost column of the rows with ink, or none.
std::optional<uint32_t> right_end(const LumaView& luma, const Rect& r, const Rows& rows,
                                  const Background& bg) {
  for (uint32_t c = r.x + r.w; c-- > r.x;)
    if (column_has_ink(luma, c, rows.y0, rows.y1 - rows.y0, bg))
      return c;
  return std::nullopt;
}

bool reaches_right(const LumaView& luma, const Rect& r, const Rows& rows, const Background& bg) {
  const auto end = right_end(luma, r, rows, bg);
  const uint32_t slack = std::max<uint32_t>(rows.y1 - rows.y0, 12);
  return end && uint64_t(*end) + 1 + slack >= uint64_t(r.x) + r.w;
}

// Takes in the next line below (or the line above) when the text wraps there; true when `r` grew.
bool take_wrapped_line(const LumaView& luma, Rect& r, const Background& bg, int& down, int& up) {
  const auto last = last_line(luma, r, bg);
  const auto first = first_line(luma, r, bg);
  if (!last || !first)
    return false;
  const bool one_line = first->y0 == last->y0;
  const bool at_edge = ends_at_right_edge(luma, r, bg);
  if (down < kWrapsDown && reaches_right(luma, r, *last, bg) && (at_edge || !one_line)) {
    const uint32_t reach = 2 * (last->y1 - last->y0);
    for (uint32_t y = r.y + r.h; y < luma.height && y < r.y + r.h + reach; ++y) {
      if (row_has_ink(luma, y, r.x, r.w, bg)) {
        r.h = y + 1 - r.y;
        ++down;
        return true;
      }
    }
  }
  if (up < kWrapsUp && r.y > 0) {
    const uint32_t reach = 2 * (first->y1 - first->y0);
    for (uint32_t y = r.y; y-- > 0 && y + reach >= r.y;) {
      if (!row_has_ink(luma, y, r.x, r.w, bg))
        continue;
      Rect above{r.x, y, r.w, 1};
      uint32_t top = y;
      while (top > 0 && row_has_ink(luma, top - 1, r.x, r.w, bg))
        --top;
      above.y = top;
      above.h = y + 1 - top;
      if (!reaches_right(luma, r, Rows{above.y, above.y + above.h}, bg) || !(at_edge || !one_line))
        return false;
      r.h += r.y - top;
      r.y = top;
      ++up;
      return true;
    }
  }
  return false;
}

}  // namespace

LumaView plane_view(std::span<const uint8_t> picture, uint32_t width, uint32_t height) {
  const size_t luma = size_t(width) * height;
  if (picture.size() < luma)
    throw std::length_error("picture shorter than its luma plane");
  LumaView view{picture.data(), width, height};
  const size_t chroma = size_t(width / 2) * (height / 2);
  if (width % 2 == 0 && height % 2 == 0 && picture.size() >= luma + 2 * chroma) {
    view.u = picture.data() + luma;
    view.v = view.u + chroma;
  }
  return view;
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
  const Background bg = rect_background(luma, r);
  int down = 0, up = 0;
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
    if (auto c = ink_beyond(luma, r, -1, bg)) {
      r.w += r.x - *c;
      r.x = *c;
    }
    if (auto c = ink_beyond(luma, r, +1, bg))
      r.w = *c + 1 - r.x;
    if (r == before && !take_wrapped_line(luma, r, bg, down, up))
      return r;
  }
}

namespace {

// Whether the line of text just above row `y` runs to the rect's right edge: a terminal or an
// editor may have wrapped it, and its value goes on in the line below, which must be read with
// it.
bool line_above_reaches_right_edge(const LumaView& luma, const Rect& rect, uint32_t y,
                                   const Background& bg) {
  const uint32_t edge = std::max<uint32_t>(16, rect.w / 32);
  if (rect.w <= edge)
    return false;
  uint32_t row = y;
  while (row > rect.y && !row_has_ink(luma, row - 1, rect.x, rect.w, bg) && y - row < 24)
    --row;
  for (uint32_t k = 0; k < 24 && row > rect.y; ++k, --row) {
    if (!row_has_ink(luma, row - 1, rect.x, rect.w, bg))
      break;
    if (row_has_ink(luma, row - 1, rect.x + rect.w - edge, edge, bg))
      return true;
  }
  return false;
}

// Whether the line of text below row `y` is one long unbroken word at the text's left margin
// (`margin`, the leftmost ink column of the rect), the way the rest of a value a
// terminal or an editor wrapped goes on: `password = "Cu6m` above, `jTZ3r0ar"` below. Its line
// above need not reach the right edge (an editor wraps where the window ends, and a
// proportional font's full row ends short of it), so the two are kept in one band when the
// band can be cut elsewhere.
bool line_below_opens_with_long_word(const LumaView& luma, const Rect& rect, uint32_t y,
                                     uint32_t margin, const Background& bg) {
  const uint32_t bottom = rect.y + rect.h;
  uint32_t top = y;
  while (top < bottom && !row_has_ink(luma, top, rect.x, rect.w, bg) && top - y < 24)
    ++top;
  uint32_t end = top;
  while (end < bottom && row_has_ink(luma, end, rect.x, rect.w, bg) && end - top < 48)
    ++end;
  const uint32_t h = end - top;
  if (h < 4)
    return false;
  uint32_t x = rect.x;
  while (x < rect.x + rect.w && !column_has_ink(luma, x, top, h, bg))
    ++x;
  if (x >= rect.x + rect.w || x > margin + h / 2)
    return false;
  // The word ends at the first gap as wide as a space; the gaps between its letters are
  // narrower.
  const uint32_t space = std::max<uint32_t>(4, h / 3);
  uint32_t last = x;
  for (uint32_t c = x, blank = 0; c < rect.x + rect.w && blank < space; ++c) {
    if (column_has_ink(luma, c, top, h, bg))
      last = c, blank = 0;
    else
      ++blank;
  }
  if (last + 1 - x < 3 * h)
    return false;
  // Alone on its line: a line of code or a log's also opens with a long word, but goes on.
  for (uint32_t c = last + 1; c < rect.x + rect.w; ++c)
    if (column_has_ink(luma, c, top, h, bg))
      return false;
  return true;
}

uint32_t left_margin(const LumaView& luma, const Rect& rect, const Background& bg) {
  uint32_t x = rect.x;
  while (x < rect.x + rect.w && !column_has_ink(luma, x, rect.y, rect.h, bg))
    ++x;
  return x;
}

}  // namespace

namespace {

// How far on each side of a window's edge no column lies evenly on the other side's level: a
// rule or a highlighted column, which lines of one window cross, comes back to the level it left.
constexpr uint32_t kEdgeReach = 256;
// Rows of a column beyond that lie on the level for the level to come back there: a column through
// lines of text lies on their background between its lines and letters.
constexpr double kLevelReturns = 0.5;

bool near_level(uint8_t a, uint8_t b) {
  return !levels_differ(a, b);
}

}  // namespace

std::vector<Rect> split_at_window_edges(const LumaView& luma, const Rect& rect) {
  if (rect.w < 2 * kLeastPart || rect.h < 32)
    return {rect};
  // Each column's level (the mode of its rows in the rect) and how many of its rows lie on it.
  std::vector<uint8_t> level(rect.w);
  std::vector<uint32_t> on_level(rect.w);
  for (uint32_t i = 0; i < rect.w; ++i) {
    Histogram h{};
    for (uint32_t y = rect.y; y < rect.y + rect.h; ++y)
      ++h[luma.bytes[size_t(y) * luma.width + rect.x + i]];
    level[i] = histogram_mode(h);
    uint32_t n = 0;
    for (int v = 0; v < 256; ++v)
      if (near_level(uint8_t(v), level[i]))
        n += h[size_t(v)];
    on_level[i] = n;
  }
  const auto pixel = [&](uint32_t i, uint32_t y) {
    return luma.bytes[size_t(y) * luma.width + rect.x + i];
  };
  const auto edge_at = [&](uint32_t i) {
    const uint8_t left = level[i - 1], right = level[i];
    if (near_level(left, right) || double(on_level[i - 1]) < kSolid * rect.h ||
        double(on_level[i]) < kSolid * rect.h)
      return false;
    const auto even_at = [&](uint32_t c, uint8_t l) {
      return near_level(level[c], l) && double(on_level[c]) >= kLevelReturns * rect.h;
    };
    for (uint32_t k = 0; k < kEdgeReach; ++k) {
      if (i + k < rect.w && even_at(i + k, left))
        return false;
      if (k < i && even_at(i - 1 - k, right))
        return false;
    }
    for (uint32_t y = rect.y; y < rect.y + rect.h; ++y)
      if (!near_level(pixel(i - 1, y), left) && !near_level(pixel(i, y), right))
        return false;
    return true;
  };
  // A strip of background wider than the gap a line is followed over, down the whole rect, parts
  // what lies either side as surely: no line runs across it. Cut at its middle.
  // Background here is the strip's own level (a desktop between windows is not the commonest
  // level of a rect that the windows fill), in the rect's colour.
  const Background bg = rect_background(luma, rect);
  std::vector<uint8_t> blank(rect.w);
  for (uint32_t i = 0; i < rect.w; ++i) {
    Background strip = bg;
    strip.y = level[i];
    blank[i] = on_level[i] == rect.h && !column_has_ink(luma, rect.x + i, rect.y, rect.h, strip);
  }
  std::vector<uint8_t> strip_middle(rect.w, 0);
  for (uint32_t i = 0; i < rect.w;) {
    if (!blank[i]) {
      ++i;
      continue;
    }
    uint32_t end = i;
    while (end < rect.w && blank[end] && near_level(level[end], level[i]))
      ++end;
    if (i > 0 && end < rect.w && end - i > kLineGap)
      strip_middle[i + (end - i) / 2] = 1;
    i = end;
  }
  std::vector<Rect> parts;
  uint32_t from = 0;
  for (uint32_t i = kLeastPart; i + kLeastPart <= rect.w; ++i) {
    if (i - from < kLeastPart || !(strip_middle[i] || edge_at(i)))
      continue;
    parts.push_back(Rect{rect.x + from, rect.y, i - from, rect.h});
    from = i;
  }
  parts.push_back(Rect{rect.x + from, rect.y, rect.w - from, rect.h});
  return parts;
}

std::vector<Rect> split_bands(const LumaView& luma, const Rect& rect) {
  std::vector<Rect> bands;
  uint32_t g = rect.y;
  const uint32_t b = rect.y + rect.h;
  const Background bg = rect.w && rect.h ? rect_background(luma, rect) : Background{};
  const uint32_t margin = b - g > 384 ? left_margin(luma, rect, bg) : rect.x;
  while (b - g > 384) {
    std::optional<uint32_t> cut;
    // A cut above a line that may be a wrapped value's rest only where there is no other.
    for (bool strict : {true, false}) {
      for (uint32_t d = 0; d < 64 && !cut; ++d) {
        for (uint32_t c : {g + 256 + d, g + 256 - d}) {
          if (c > g && c < b && !row_has_ink(luma, c, rect.x, rect.w, bg) &&
              !line_above_reaches_right_edge(luma, rect, c, bg) &&
              !(strict && line_below_opens_with_long_word(luma, rect, c, margin, bg))) {
            cut = c;
            break;
          }
        }
      }
      if (cut)
        break;
    }
    if (!cut)
      break;
    bands.push_back(Rect{rect.x, g, rect.w, *cut - g});
    g = *cut;
  }
  bands.push_back(Rect{rect.x, g, rect.w, b - g});
  return bands;
}

Rect narrow_to_change(const LumaView& luma, const Rect& region, const Rect& changed) {
  if (region.w == 0 || region.h == 0 || changed.w == 0 || changed.h == 0)
    return region;
  const Background bg = rect_background(luma, region);
  const uint32_t region_bottom = region.y + region.h;
  const uint64_t end = uint64_t(region.x) + region.w;
  uint32_t top = std::max(changed.y, region.y);
  uint32_t bottom = std::min(changed.y + changed.h, region_bottom);
  uint32_t left = changed.x > region.x + kChangeContext ? changed.x - kChangeContext : region.x;
  uint64_t right = std::min<uint64_t>(uint64_t(changed.x) + changed.w + kChangeContext, end);
  // Columns out to the spaces beside the words in the rows, then rows out to the blank rows
  // above and below the lines in the columns, until neither moves.
  for (int round = 0; round < 4; ++round) {
    const Rect before{left, top, uint32_t(right - left), bottom - top};
    const uint32_t rows = bottom - top;
    const auto blank = [&](uint32_t x) { return !column_has_ink(luma, x, top, rows, bg); };
    for (uint32_t run = 0; left > region.x; --left) {
      run = blank(left - 1) ? run + 1 : 0;
      if (run >= kWordGap)
        break;
    }
    for (uint32_t run = 0; right < end; ++right) {
      run = blank(uint32_t(right)) ? run + 1 : 0;
      if (run >= kWordGap)
        break;
    }
    const auto w = uint32_t(right - left);
    while (top > region.y && row_has_ink(luma, top - 1, left, w, bg))
      --top;
    while (bottom < region_bottom && row_has_ink(luma, bottom, left, w, bg))
      ++bottom;
    if (top > region.y)
      --top;
    if (bottom < region_bottom)
      ++bottom;
    if (Rect{left, top, uint32_t(right - left), bottom - top} == before)
      break;
  }
  return Rect{left, top, uint32_t(right - left), bottom - top};
}

bool ink_within(const LumaView& luma, const Rect& area, const std::vector<Rect>& boxes) {
  if (area.w == 0 || area.h == 0)
    return true;
  std::vector<uint8_t> covered(size_t(area.w) * area.h, 0);
  for (const Rect& b : boxes) {
    const Rect part = intersection(b, area);
    for (uint32_t y = part.y; y < part.y + part.h; ++y)
      std::fill_n(covered.begin() + long(y - area.y) * area.w + (part.x - area.x), part.w, 1);
  }
  const Background bg = rect_background(luma, area);
  for (uint32_t y = area.y; y < area.y + area.h; ++y)
    for (uint32_t x = area.x; x < area.x + area.w; ++x)
      if (!covered[size_t(y - area.y) * area.w + (x - area.x)] && region_ink(luma, x, y, bg))
        return false;
  return true;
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
    const int64_t y0 = std::max<int64_t>(int64_t(kTileSize) * r0 - 8, 0);
    const int64_t x1 = std::min<int64_t>(int64_t(kTileSize) * c1 + 288, grid.width);
    const int64_t y1 = std::min<int64_t>(int64_t(kTileSize) * r1 + 8, grid.height);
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
  // Windows side by side leave no blank row across the whole region: cut at their edges first,
  // so that each window's lines are banded, and read, apart.
  for (const auto& rect : rects) {
    for (const auto& part : split_at_window_edges(luma, rect)) {
      auto bands = split_bands(luma, part);
      out.insert(out.end(), bands.begin(), bands.end());
    }
  }
  return out;
}

}  // namespace vellora::reading
