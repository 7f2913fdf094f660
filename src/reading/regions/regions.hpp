#pragma once
// Screens are watched in 32 x 32 tiles; changed tiles become reading regions: generous
// rectangles around them, grown until their edges lie on background, merged where they overlap
// and cut into bands of moderate height, one reading job each.
#include <cstdint>
#include <span>
#include <vector>

#include "reading/types.hpp"

namespace vellora::reading {

inline constexpr uint32_t kTileSize = 32;

struct TileGrid {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t columns = 0;
  uint32_t rows = 0;

  static TileGrid of(uint32_t width, uint32_t height) {
    return TileGrid{width, height, (width + kTileSize - 1) / kTileSize,
                    (height + kTileSize - 1) / kTileSize};
  }
  uint32_t tile_count() const { return columns * rows; }
};

// A frame's luma plane, borrowed: width x height bytes, stride = width; and, when the frame has
// them, its chroma planes (I420: half size, width / 2 bytes a row), through which text that
// differs from its background by colour only is seen.
struct LumaView {
  const uint8_t* bytes = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  const uint8_t* u = nullptr;
  const uint8_t* v = nullptr;
};

// The planes of an I420 picture (Y first, then U and V): its first width x height bytes, and
// the chroma planes after them when the picture holds them and its size is even. A picture
// shorter than its luma plane is a fault of ours and refused.
LumaView plane_view(std::span<const uint8_t> picture, uint32_t width, uint32_t height);

Rect tile_rect(const TileGrid& grid, uint32_t index);
std::vector<Rect> tile_rects(const TileGrid& grid, const std::vector<uint32_t>& indices);
// The smallest rectangle covering the tiles; `indices` must not be empty.
Rect tiles_bounds(const TileGrid& grid, const std::vector<uint32_t>& indices);

// `rect` grown until its edges lie on background. Sideways it also takes in ink that lies up to
// kLineGap columns beyond an edge, so a region reaches over the whole line of text it cuts
// (words apart, a key name and its value), but it never jumps over a solid column (the edge of
// a window). When the last line of text ends at the right edge of the region, and the region
// ends at the picture's or a window's right edge, it wraps: the next line is taken in, as is the
// line above whose end reaches the right edge.
Rect grow_to_background(const LumaView& luma, Rect rect);
inline constexpr uint32_t kLineGap = 40;
// `rect` cut at the side edges of the windows it spans, left to right: a column x where the
// rect's rows change level between x - 1 and x (the background of one window to the other's), each
// side of it one level down nearly all the rect's height and for some columns on, and no row
// straying from both levels at once (no word drawn across). A line of text ends at its window's
// edge, so each part holds whole lines, and the parts can be read apart. Lines that a rule or a
// narrow highlighted column crosses are left whole: no column near the edge lies evenly on the
// other side's level. It is cut too in the middle of a strip of background more than kLineGap
// columns wide down its whole height, which no line is followed across. A part is at least
// kLeastPart columns wide.
std::vector<Rect> split_at_window_edges(const LumaView& luma, const Rect& rect);
inline constexpr uint32_t kLeastPart = 48;
std::vector<Rect> split_bands(const LumaView& luma, const Rect& rect);
// The part of `region` (grown over whole lines) that holds `changed` and the words next to it:
// the rows of the lines `changed` touches, and the columns of `changed` widened by
// kChangeContext either side, each side then moved out to the nearest run of kWordGap columns
// without ink in those rows (the space between two words), within `region`. `changed` must lie
// within `region`.
Rect narrow_to_change(const LumaView& luma, const Rect& region, const Rect& changed);
inline constexpr uint32_t kChangeContext = 64;
// A part of a region read on its own, so that several readers share it: its words are those whose
// middle lies in `part`; it is read over `read`, `part` with what lies before it (the words before
// a value at its start, the line above a value under its key name).
struct ReadPiece {
  Rect part;
  Rect read;
  friend bool operator==(const ReadPiece&, const ReadPiece&) = default;
};
// `region` cut into at most `parts` pieces: first into bands of whole lines, about as many lines
// each, cut in the blank rows between lines, each band read with the line above it; then, with
// parts to spare, each band side by side, into pieces at least kLeastPiece columns wide, each cut
// in the middle of the run of columns without ink down the band's whole height nearest an even
// share that is at least kPieceGap columns and three fifths of its tallest line wide (the space
// between two words of a monospace font, never a word's own gaps), each read from the space
// between words at least kPieceContext columns before it. The region whole, once, where it is a
// single line too narrow to share or without such a space.
std::vector<ReadPiece> split_for_readers(const LumaView& luma, const Rect& region, size_t parts);
inline constexpr uint32_t kLeastPiece = 192;
inline constexpr uint32_t kPieceGap = 8;
inline constexpr uint32_t kPieceContext = 128;
// Whether every pixel of `area` that differs from the area's background lies within one of
// `boxes` (picture pixels).
bool ink_within(const LumaView& luma, const Rect& area, const std::vector<Rect>& boxes);
inline constexpr uint32_t kWordGap = 6;
// Every index must be below grid.tile_count().
std::vector<Rect> text_regions(const TileGrid& grid, const std::vector<uint32_t>& marked,
                               const LumaView& luma);

}  // namespace vellora::reading
