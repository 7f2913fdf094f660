#pragma once
// Grey-level rules that every image test of reading and redaction shares: the background of an
// area is its most frequent level (the higher on a tie) and ink differs from it by more than 60.
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace vellora::reading {

using Histogram = std::array<uint32_t, 256>;

constexpr int kInkDistance = 60;
inline bool is_ink(uint8_t v, uint8_t bg) {
  int d = int(v) - int(bg);
  return d > kInkDistance || -d > kInkDistance;
}

// The most frequent level; the highest of equal counts; 255 for an empty histogram.
uint8_t histogram_mode(const Histogram& histogram);
// Background level of `count` bytes.
uint8_t background_level(const uint8_t* bytes, size_t count);

// Runs [start, end) of at least 6 consecutive rows holding ink against `bg`, top to bottom.
std::vector<std::pair<size_t, size_t>> ink_row_runs(const uint8_t* image, size_t width,
                                                    size_t height, uint8_t bg);

// Twice the width and height by bilinear interpolation (weights 3/4 and 1/4, halves rounded up).
std::vector<uint8_t> enlarge_twice(const uint8_t* image, uint32_t width, uint32_t height);

}  // namespace vellora::reading
