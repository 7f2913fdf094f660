#pragma once
// A terminal or a log that scrolls moves every line on the screen each picture, and every tile
// under it changes, though what it shows was read and vetted before, a few rows lower. Found out,
// the held picture, its boxes and its words follow the lines, and only what the scroll brought
// in is read.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "reading/types.hpp"

namespace vellora::redact {

// The rows of an area that show, now, what the held picture showed `dy` rows further down (`dy`
// below zero: further up), in the area's columns.
struct Scroll {
  int32_t dy = 0;
  // The area's columns, widened inward to even edges.
  uint32_t x0 = 0, x1 = 0;
  // The picture's rows that moved, in pairs (2k, 2k + 1): the luma of both rows and their row of
  // chroma equal the held picture's rows `dy` on, all within the area.
  std::vector<uint32_t> rows;
};

// The scroll that moved the most rows of `area` that changed, between `held` and `now` (I420
// pictures of width x height); none when too few of those rows moved together for it to be a
// scroll. Rows of one level throughout say nothing of where they came from and are not counted,
// though they move with the others.
std::optional<Scroll> find_scroll(std::span<const uint8_t> held, std::span<const uint8_t> now,
                                  uint32_t width, uint32_t height, const Rect& area);

// Copies the rows that moved from `now` into `held`: they show what was vetted there, moved.
void follow_scroll(std::span<uint8_t> held, std::span<const uint8_t> now, uint32_t width,
                   uint32_t height, const Scroll& scroll);

// Changed rows of which at least this many must have moved together.
inline constexpr uint32_t kLeastScrolledRows = 8;

}  // namespace vellora::redact
