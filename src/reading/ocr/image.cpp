/*
 * Finds the background as the mode of a histogram, then the rows that hold ink against it.
 * ink_row_runs() is given that level, so background_level() has to run first. enlarge_twice()
 * stands apart: it slides three widened source rows down the image and mixes two of them into each
 * output row.
 */
#include "reading/ocr/image.hpp"

#include <algorithm>

namespace vellora::reading {

uint8_t histogram_mode(const Histogram& histogram) {
  uint8_t best = 255;
  uint32_t best_count = 0;
  for (int v = 0; v < 256; ++v) {
    // `>=` lets a later level replace an equal one; with an empty histogram every level ties at 0
    // and the loop ends on 255.
    if (histogram[v] >= best_count) {
      best_count = histogram[v];
      best = uint8_t(v);
    }
  }
  return best;
}

uint8_t background_level(const uint8_t* bytes, size_t count) {
  Histogram h{};
  for (size_t i = 0; i < count; ++i)
    ++h[bytes[i]];
  return histogram_mode(h);
}

std::vector<std::pair<size_t, size_t>> ink_row_runs(const uint8_t* image, size_t width,
                                                    size_t height, uint8_t bg) {
  std::vector<std::pair<size_t, size_t>> runs;
  size_t start = 0;
  bool in_run = false;
  auto close = [&](size_t end) {
    if (in_run && end - start > 5)
      runs.emplace_back(start, end);
    in_run = false;
  };
  for (size_t y = 0; y < height; ++y) {
    const uint8_t* row = image + y * width;
    bool ink = std::any_of(row, row + width, [bg](uint8_t v) { return is_ink(v, bg); });
    if (ink && !in_run) {
      in_run = true;
      start = y;
    } else if (!ink) {
      close(y);
    }
  }
  // Ink touching the last row has no blank row after it, so the bottom edge ends its run.
  close(height);
  return runs;
}

std::vector<uint8_t> enlarge_twice(const uint8_t* image, uint32_t width, uint32_t height) {
  const size_t w = width;
  const size_t out_w = 2 * w;
  std::vector<uint8_t> out(out_w * 2 * size_t(height));
  if (w == 0 || height == 0)
    return out;
  // Each source row widened once: 3 p(y, x) + p(y, x -/+ 1).
  auto widen = [&](uint32_t y, std::vector<uint16_t>& row) {
    const uint8_t* src = image + size_t(y) * w;
    for (size_t x = 0; x < w; ++x) {
      size_t left = x == 0 ? 0 : x - 1;
      size_t right = x + 1 < w ? x + 1 : w - 1;
      // Sums stay four times too large, at most 1020, so rounding happens only once, in the
      // vertical pass.
      row[2 * x] = uint16_t(3 * src[x] + src[left]);
      row[2 * x + 1] = uint16_t(3 * src[x] + src[right]);
    }
  };
  std::vector<uint16_t> above(out_w), here(out_w), below(out_w);
  widen(0, here);
  above = here;
  if (height > 1)
    widen(1, below);
  else
    below = here;
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* top = out.data() + size_t(2 * y) * out_w;
    uint8_t* bottom = top + out_w;
    for (size_t x = 0; x < out_w; ++x) {
      // The weights total 16 and 8 rounds halves up: a single row 0, 100 widens to 0, 100, 300,
      // 400 and comes out as 0, 25, 75, 100.
      top[x] = uint8_t((3 * here[x] + above[x] + 8) >> 4);
      bottom[x] = uint8_t((3 * here[x] + below[x] + 8) >> 4);
    }
    if (y + 1 < height) {
      // The two swaps move each row up one place and leave the oldest buffer in `below` to be
      // overwritten.
      std::swap(above, here);
      std::swap(here, below);
      if (y + 2 < height)
        widen(y + 2, below);
      else
        below = here;
    }
  }
  return out;
}

}  // namespace vellora::reading
