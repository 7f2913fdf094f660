#pragma once
// Marking unread text: a wide gap between two words that still holds ink shaped like characters
// gets a placeholder word, so that it can be read again and later stages can tell read text from
// unread.
#include <cstdint>
#include <string_view>
#include <vector>

#include "reading/types.hpp"

namespace vellora::reading {

// The placeholder word's text, U+2026.
inline constexpr std::string_view kPlaceholder = "\u2026";
inline bool is_placeholder(const TextWord& w) {
  return w.text == kPlaceholder;
}

// Whether the ink of columns [x0, x1) and rows [y0, y1) of an 8-bit image looks like a line of
// characters of about `run` pixels, with less than `limit` of its pixels ink. The rectangle must
// lie inside the image.
bool looks_like_text(const uint8_t* image, uint32_t width, uint32_t x0, uint32_t x1, uint32_t y0,
                     uint32_t y1, double run, double limit);

std::vector<TextLine> insert_gap_placeholders(const std::vector<TextLine>& lines,
                                              const GreyImage& image, double limit);

}  // namespace vellora::reading
