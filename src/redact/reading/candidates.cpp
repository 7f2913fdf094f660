/*
 * Looks for ink that recognition left without a word, and fits boxes to ink.
 * unread_text_candidates makes bands of rows, first from the recognised lines and then from runs
 * of inked rows between them, and examine_band searches each band for long stretches of ink
 * outside the word boxes that look like text. Thresholds scale with the band's estimated character
 * width. widen_over_ink is separate: it moves only the left and right sides of a given box. Both
 * judge ink against one background level.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "reading/ocr/image.hpp"
#include "reading/rebuild/gaps.hpp"
#include "redact/reading/reading.hpp"
#include "secrets/keys.hpp"
#include "secrets/words.hpp"

namespace vellora::redact {

namespace {

using reading::TextLine;
using reading::TextWord;

// Rows [y0, y1) to search, with the character width `cw` that sets the thresholds there.
struct Band {
  uint32_t y0 = 0;
  uint32_t y1 = 0;
  double cw = 0;
};

// The upper median of the values; `values` must not be empty.
double upper_median(std::vector<double> values) {
  std::stable_sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The sum is made in 64 bits so that a box near the top of the 32-bit range does not wrap and miss
// its rows.
bool overlaps_rows(const TextWord& w, uint32_t y0, uint32_t y1) {
  return w.y < y1 && y0 < uint64_t(w.y) + w.h;
}

// Columns of rows [y0, y1) that hold ink against `bg`.
std::vector<bool> ink_columns(const reading::GreyImage& image, uint8_t bg, uint32_t y0,
                              uint32_t y1) {
  std::vector<bool> ink(image.width, false);
  for (uint32_t y = y0; y < y1; ++y) {
    const uint8_t* row = image.data() + size_t(y) * image.width;
    for (uint32_t x = 0; x < image.width; ++x)
      if (!ink[x] && reading::is_ink(row[x], bg))
        ink[x] = true;
  }
  return ink;
}

bool row_has_ink(const reading::GreyImage& image, uint8_t bg, uint32_t y) {
  const uint8_t* row = image.data() + size_t(y) * image.width;
  return std::any_of(row, row + image.width, [bg](uint8_t v) { return reading::is_ink(v, bg); });
}

void examine_band(const reading::GreyImage& image, uint8_t bg, const std::vector<TextLine>& lines,
                  const Band& band, std::vector<Rect>& out) {
  const uint32_t W = image.width;
  // A character width of 10 gives a gap of 6 and a margin of 5 columns.
  const auto gap = uint32_t(std::floor(0.6 * band.cw));
  const auto margin = uint32_t(std::floor(0.5 * band.cw));

  std::vector<const TextWord*> near;
  std::vector<bool> covered(W, false);
  for (const auto& line : lines) {
    for (const auto& w : line) {
      // Placeholders cover nothing, so ink beneath them can still become a candidate.
      if (reading::is_placeholder(w) || !overlaps_rows(w, band.y0, band.y1))
        continue;
      near.push_back(&w);
      const uint64_t from = w.x > margin ? w.x - margin : 0;
      const uint64_t to = std::min<uint64_t>(uint64_t(w.x) + w.w + margin, W);
      for (uint64_t c = from; c < to; ++c)
        covered[c] = true;
    }
  }
  const std::vector<bool> ink = ink_columns(image, bg, band.y0, band.y1);

  uint32_t c = 0;
  while (c < W) {
    if (!ink[c] || covered[c]) {
      ++c;
      continue;
    }
    const uint32_t s = c;
    uint32_t e = c + 1;
    // `e` stays one past the last ink while `c` runs ahead over blanks. With gap 6 and e = 100,
    // ink at column 107 still extends the stretch, but a blank there ends it. The outer loop goes
    // on from where `c` stopped.
    for (c = s + 1; c < W; ++c) {
      if (covered[c])
        break;
      if (ink[c])
        e = c + 1;
      else if (c - e > gap)
        break;
    }
    // Shorter than about 16 characters is ignored: with cw 10, a stretch of 159 columns is dropped
    // and one of 160 goes on.
    if (double(e - s) < 16.0 * band.cw)
      continue;
    // Ink within `gap` of a word that looks like a URL is taken as more of that URL and left out.
    const bool by_url = std::any_of(near.begin(), near.end(), [&](const TextWord* w) {
      return uint64_t(w->x) + w->w + gap >= s && uint64_t(w->x) <= uint64_t(e) + gap &&
             secrets::looks_like_url(w->text);
    });
    if (by_url)
      continue;
    // Two pixels are added on each side: s = 10 and e = 200 give x 8 and width 194. Only the left
    // and top are held at 0, so the rectangle can reach past the right or bottom of the image.
    if (reading::looks_like_text(image.data(), W, s, e, band.y0, band.y1, band.cw, 0.6))
      out.push_back(
          Rect{s > 2 ? s - 2 : 0, band.y0 > 2 ? band.y0 - 2 : 0, e - s + 4, band.y1 - band.y0 + 4});
  }
}

}  // namespace

std::vector<Rect> unread_text_candidates(const reading::GreyImage& image,
                                         const std::vector<TextLine>& lines) {
  const uint32_t W = image.width, H = image.height;
  std::vector<Rect> out;
  if (W == 0 || H == 0 || !image.pixels)
    return out;
  const uint8_t bg = reading::background_level(image.data(), size_t(W) * H);
  std::vector<bool> covered(H, false);

  std::vector<Band> bands;
  for (const auto& line : lines) {
    std::vector<double> widths;
    uint32_t top = UINT32_MAX;
    uint64_t bottom = 0;
    for (const auto& w : line) {
      if (reading::is_placeholder(w))
        continue;
      top = std::min(top, w.y);
      bottom = std::max(bottom, uint64_t(w.y) + w.h);
      widths.push_back(double(w.w) / double(std::max<size_t>(secrets::char_count(w.text), 1)));
    }
    if (widths.empty())
      continue;
    // Keeps the writes to `covered` within its H entries; a line wholly below the image then has
    // top >= bottom and is skipped.
    bottom = std::min<uint64_t>(bottom, H);
    if (top >= bottom)
      continue;
    for (uint64_t y = top; y < bottom; ++y)
      covered[y] = true;
    bands.push_back(Band{top, uint32_t(bottom), std::max(upper_median(std::move(widths)), 3.0)});
  }

  std::vector<double> line_widths;
  for (const auto& b : bands)
    line_widths.push_back(b.cw);
  // With no line to measure, 6 pixels is assumed, so unread bands need 6 rows and hold at most 24.
  // The floor of 3 on measured widths still leaves a minimum of 4 rows.
  const double t = line_widths.empty() ? 6.0 : upper_median(line_widths);
  const auto min_rows = std::max<uint32_t>(uint32_t(std::floor(t)), 4);
  const auto max_rows = uint32_t(std::floor(4 * t));

  uint32_t y = 0;
  while (y < H) {
    if (covered[y] || !row_has_ink(image, bg, y)) {
      ++y;
      continue;
    }
    const uint32_t start = y;
    uint32_t end = y + 1;
    // Taller ink is cut into successive bands: at t = 6, 60 inked rows become bands of 24, 24 and
    // 12. A leftover below min_rows is dropped.
    while (end < H && !covered[end] && end - start < max_rows && row_has_ink(image, bg, end))
      ++end;
    if (end - start >= min_rows)
      bands.push_back(Band{start, end, t});
    y = end;
  }

  // Bands of recognised lines are searched too, which finds unread ink beside words that were
  // read.
  for (const auto& band : bands)
    examine_band(image, bg, lines, band, out);
  return out;
}

// Returns the box unchanged when it lies outside the image or when window edges leave no columns
// inside it. Rows and height never change.
Rect widen_over_ink(const reading::GreyImage& image, uint8_t bg, const Rect& rect) {
  const uint32_t W = image.width, H = image.height;
  const auto bottom = uint32_t(std::min<uint64_t>(uint64_t(rect.y) + rect.h, H));
  const auto right_edge = uint32_t(std::min<uint64_t>(uint64_t(rect.x) + rect.w, W));
  if (rect.y >= bottom || rect.x >= right_edge)
    return rect;
  const std::vector<bool> ink = ink_columns(image, bg, rect.y, bottom);
  const auto gap = uint32_t(std::floor(0.6 * std::max(0.5 * double(bottom - rect.y), 3.0)));
  // A column of ink from above the box to below it is no glyph of its line but a window's edge
  // (or the desktop beyond it): the box stops there, inside the window.
  const uint32_t y0 = rect.y >= 2 ? rect.y - 2 : 0, y1 = std::min(H, bottom + 2);
  // Without rows beside the box to tell them apart, a glyph's stem could pass for an edge.
  const bool beside = y1 - y0 >= bottom - rect.y + 2;
  const auto solid = [&](uint32_t c) {
    if (!beside)
      return false;
    for (uint32_t y = y0; y < y1; ++y)
      if (!reading::is_ink(image.at(c, y), bg))
        return false;
    return true;
  };
  uint32_t left = rect.x, right_inside = right_edge;
  const uint32_t middle = rect.x + (right_edge - rect.x) / 2;
  // An edge in the left half pushes the left side past it, and the first one from the middle on
  // stops the right side. For columns [100, 200) with edges at 103 and 190, the result is [104,
  // 190).
  for (uint32_t c = rect.x; c < right_edge; ++c) {
    if (!solid(c))
      continue;
    if (c < middle)
      left = c + 1;
    else if (c < right_inside)
      right_inside = c;
  }
  if (left >= right_inside)
    return rect;

  // Far enough for a glyph the box's estimate of its characters missed, not over the rest of a
  // line without spaces (a key name glued to its value).
  const auto reach = uint32_t(std::max(4.0, std::ceil(0.6 * double(bottom - rect.y))));
  // A side already moved in to a window's edge is not widened, as that would cross the edge again.
  // For a box 20 rows high, the search goes at most 12 columns out and stops once more than 6
  // blank columns follow the last ink.
  if (left == rect.x) {
    // The column is signed so that the loop can step below 0 and end at the image's left edge.
    for (int64_t c = int64_t(rect.x) - 1; c >= 0 && int64_t(rect.x) - c <= int64_t(reach); --c) {
      if (solid(uint32_t(c)))
        break;
      if (ink[size_t(c)])
        left = uint32_t(c);
      else if (int64_t(left) - c > int64_t(gap))
        break;
    }
  }
  uint64_t right = right_inside;
  if (right_inside == right_edge) {
    if (uint64_t(rect.x) + rect.w >= W) {
      right = W;
    } else {
      for (uint64_t c = right; c < W && c < uint64_t(right_edge) + reach; ++c) {
        if (solid(uint32_t(c)))
          break;
        if (ink[c])
          right = c + 1;
        else if (c + 1 - right > gap)
          break;
      }
    }
  }
  return Rect{left, rect.y, uint32_t(right - left), rect.h};
}

}  // namespace vellora::redact
