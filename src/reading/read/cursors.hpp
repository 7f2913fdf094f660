#pragma once
// A terminal's text cursor is a cell-sized block, solid or outlined, right below the line last
// printed. Left in the reading copy it touches that line, and the recogniser reads the line and
// the block as one tall word, so the first word of the newest line (often a key name) comes
// out as noise. It is no text: the reading copy is better without it.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vellora::reading {

// Turns to `bg` every connected patch of ink (against `bg`) of `image` (width x height, rows back
// to back) that is a lone upright block of one character cell: a filled rectangle at least a
// third as wide as it is high, or the outline of one with nothing inside.
void erase_text_cursors(std::vector<uint8_t>& image, size_t width, size_t height, uint8_t bg);

}  // namespace vellora::reading
