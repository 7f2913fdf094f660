// Word boxes that the recogniser stretched over the lines above and below (a long word, a word
// beside a text cursor): a box drawn from them would cover a prompt above or the half of the next
// line, so they are fitted to the line of ink they were read from before anything is judged.
#include <algorithm>
#include <vector>

#include "reading/rebuild/gaps.hpp"
#include "redact/reading/reading.hpp"

namespace vellora::redact {

namespace {

// Darker than this is ink in the reading copy (dark text on white).
constexpr uint8_t kInk = 160;
// Taller than this share of the region's typical word is stretched.
constexpr double kStretched = 1.5;

struct Band {
  uint32_t y0 = 0, y1 = 0;  // rows [y0, y1)
  uint64_t ink = 0;
};

uint32_t typical_height(const std::vector<reading::TextLine>& lines) {
  std::vector<uint32_t> heights;
  for (const auto& line : lines)
    for (const auto& w : line)
      if (!reading::is_placeholder(w) && w.h > 0)
        heights.push_back(w.h);
  if (heights.empty())
    return 0;
  std::nth_element(heights.begin(), heights.begin() + long(heights.size() / 2), heights.end());
  return heights[heights.size() / 2];
}

// The rows of the word's box with ink in its columns, in runs; a run of at most two rows next to
// another (an underscore under its word, a dot over it) goes with it.
std::vector<Band> bands_of(const reading::GreyImage& image, const reading::TextWord& w) {
  std::vector<Band> bands;
  const uint32_t x1 = std::min(image.width, w.x + w.w), y1 = std::min(image.height, w.y + w.h);
  for (uint32_t y = w.y; y < y1; ++y) {
    uint64_t n = 0;
    for (uint32_t x = w.x; x < x1; ++x)
      n += image.at(x, y) < kInk ? 1 : 0;
    if (n == 0)
      continue;
    if (!bands.empty() && bands.back().y1 == y) {
      bands.back().y1 = y + 1;
      bands.back().ink += n;
    } else {
      bands.push_back(Band{y, y + 1, n});
    }
  }
  return bands;
}

}  // namespace

void fit_stretched_words(const reading::GreyImage& image, std::vector<reading::TextLine>& lines) {
  if (!image.pixels)
    return;
  const uint32_t typical = typical_height(lines);
  if (typical == 0)
    return;
  for (auto& line : lines) {
    for (auto& w : line) {
      if (reading::is_placeholder(w) || double(w.h) <= kStretched * typical || w.x >= image.width ||
          w.y >= image.height)
        continue;
      const std::vector<Band> bands = bands_of(image, w);
      if (bands.size() < 2)
        continue;
      auto main = std::max_element(bands.begin(), bands.end(),
                                   [](const Band& a, const Band& b) { return a.ink < b.ink; });
      uint32_t y0 = main->y0, y1 = main->y1;
      if (main != bands.begin() && std::prev(main)->y1 - std::prev(main)->y0 <= 2 &&
          y0 - std::prev(main)->y1 <= 2)
        y0 = std::prev(main)->y0;
      if (std::next(main) != bands.end() && std::next(main)->y1 - std::next(main)->y0 <= 2 &&
          std::next(main)->y0 - y1 <= 2)
        y1 = std::next(main)->y1;
      w.y = y0;
      w.h = y1 - y0;
    }
  }
}

}  // namespace vellora::redact
