#pragma once
// Underscores and backslashes, which the recogniser tends to drop, found as strokes in the ink:
// they are erased from the picture it reads and put back into the words afterwards.
#include <cstdint>
#include <string>
#include <vector>

#include "reading/types.hpp"

namespace vellora::reading {

struct Glyph {
  char32_t ch = 0;  // '_' or '\'
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t w = 0;
  uint32_t h = 0;
  friend bool operator==(const Glyph&, const Glyph&) = default;
};

// The ink image is changed in place: found strokes are painted `bg`. Band rows [r0, r1).
std::vector<Glyph> find_backslashes(uint8_t* ink, size_t width, size_t r0, size_t r1, uint8_t bg);
std::vector<Glyph> find_underscores(uint8_t* ink, size_t width, size_t r0, size_t r1, uint8_t bg);

// The text of a run of glyphs for a character width: an underscore gives as many '_' as it is
// character widths long (at least one), any other glyph its own character.
std::string glyph_text(const std::vector<const Glyph*>& glyphs, double char_width);

// Puts the glyphs back into the lines by geometry: a glyph between two words joins them or joins
// the nearer one; glyphs before the first or after the last word of a line join that word.
void splice_glyphs(std::vector<TextLine>& lines, const std::vector<Glyph>& glyphs);

}  // namespace vellora::reading
