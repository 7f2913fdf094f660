/*
 * Walks the neighbouring words of each line and inserts a placeholder where a wide gap holds ink
 * shaped like characters. The line's own character width sets how wide a gap must be and how long
 * a stroke may run. Each candidate gap, cut to the image, is judged from its pixels alone, by ink
 * share first and stroke shape after. Words must come in x order; they are copied unchanged.
 */
#include "reading/rebuild/gaps.hpp"

#include <algorithm>

#include "reading/ocr/image.hpp"
#include "reading/ocr/numeric.hpp"
#include "reading/rebuild/join.hpp"

namespace vellora::reading {

bool looks_like_text(const uint8_t* image, uint32_t width, uint32_t x0, uint32_t x1, uint32_t y0,
                     uint32_t y1, double run, double limit) {
  if (x0 >= x1 || y0 >= y1)
    return false;
  const size_t stride = width;
  auto px = [&](uint32_t x, uint32_t y) { return image[size_t(y) * stride + x]; };

  Histogram h{};
  for (uint32_t y = y0; y < y1; ++y)
    for (uint32_t x = x0; x < x1; ++x)
      ++h[px(x, y)];
  // The most frequent level in the gap itself is the background, so no level from the rest of the
  // image is needed.
  const uint8_t bg = histogram_mode(h);
  auto ink = [&](uint32_t x, uint32_t y) { return is_ink(px(x, y), bg); };

  uint32_t ink_count = 0;
  for (int v = 0; v < 256; ++v)
    if (is_ink(uint8_t(v), bg))
      ink_count += h[v];
  const uint32_t pixels = (x1 - x0) * (y1 - y0);
  const double ratio = double(ink_count) / double(std::max(pixels, 1u));
  // In a 40 x 20 gap with limit 0.6, 23 ink pixels are too few and 480 too many.
  if (ratio < 0.03 || ratio >= limit)
    return false;

  // A group is a stretch of adjacent columns with ink, roughly a glyph; each such column also
  // records its longest vertical run.
  uint32_t groups = 0, first = 0, last = 0;
  bool any = false, previous = false;
  std::vector<double> vertical;
  for (uint32_t x = x0; x < x1; ++x) {
    uint32_t longest = 0, current = 0;
    for (uint32_t y = y0; y < y1; ++y) {
      current = ink(x, y) ? current + 1 : 0;
      longest = std::max(longest, current);
    }
    const bool column = longest > 0;
    if (column) {
      if (!previous)
        ++groups;
      if (!any)
        first = x;
      last = x;
      any = true;
      vertical.push_back(double(longest));
    }
    previous = column;
  }
  // The ink must also span a third of the gap: of 40 columns, 13 fail and 14 pass.
  if (groups < 3 || 3 * uint64_t(last - first + 1) < uint64_t(x1 - x0))
    return false;

  std::vector<uint32_t> runs;
  for (uint32_t y = y0; y < y1; ++y) {
    uint32_t current = 0;
    for (uint32_t x = x0; x < x1; ++x) {
      if (ink(x, y)) {
        ++current;
      } else if (current) {
        runs.push_back(current);
        current = 0;
      }
    }
    if (current)
      runs.push_back(current);
  }
  if (runs.empty())
    return false;
  std::stable_sort(runs.begin(), runs.end());
  // Tests the 90th percentile of horizontal runs, which rejects rules and bars. Of 20 runs it
  // takes the second longest; at a character width of 8 that may be 16 pixels at most.
  if (double(runs[9 * runs.size() / 10]) > 2 * std::max(run, 2.0))
    return false;

  if (vertical.empty())
    return false;
  sort_total(vertical);
  // Flat marks such as a dotted line have columns only a pixel or two high and fail here.
  return vertical[vertical.size() / 2] >= 3;
}

std::vector<TextLine> insert_gap_placeholders(const std::vector<TextLine>& lines,
                                              const GreyImage& image, double limit) {
  std::vector<TextLine> out;
  out.reserve(lines.size());
  for (const auto& line : lines) {
    // Without a word of more than two characters there is no width to measure gaps by, so the line
    // passes through as it is.
    auto width = line.empty() ? std::nullopt : line_char_width(line);
    if (!width) {
      out.push_back(line);
      continue;
    }
    const double cw = *width;
    uint32_t top = UINT32_MAX, bottom = 0;
    for (const auto& w : line) {
      top = std::min(top, w.y);
      bottom = std::max(bottom, uint32_t(w.y + w.h));
    }
    const uint32_t y1 = std::min(bottom, image.height);
    const uint32_t band = y1 > top ? y1 - top : 1;
    const uint64_t K = saturate_u64(1.5 * cw);

    TextLine words;
    words.push_back(line.front());
    for (size_t i = 1; i < line.size(); ++i) {
      const auto& prev = line[i - 1];
      const auto& next = line[i];
      const uint64_t g = saturate_u64(double(uint32_t(prev.x + prev.w)) + 0.5 * cw);
      const uint64_t l = saturate_u64(std::max(double(next.x) - 0.5 * cw, 0.0));
      // With width 10, a word ending at 100 and the next starting at 150 give g 105, l 145 and K
      // 15, so columns 105 to 145 are examined. A gap of 25 is not enough: l must exceed g + K.
      if (l > g + K && top < y1) {
        const uint64_t x1 = std::min<uint64_t>(image.width, l);
        if (g < x1 && looks_like_text(image.data(), image.width, uint32_t(g), uint32_t(x1), top, y1,
                                      cw, limit))
          words.push_back(
              TextWord{std::string(kPlaceholder), uint32_t(g), top, uint32_t(l - g), band});
      }
      words.push_back(next);
    }
    out.push_back(std::move(words));
  }
  return out;
}

}  // namespace vellora::reading
