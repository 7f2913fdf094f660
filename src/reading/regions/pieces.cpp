// A long line or a band of lines cut into pieces that several readers read at once.
#include <algorithm>
#include <vector>

#include "reading/regions/ink.hpp"
#include "reading/regions/regions.hpp"

namespace vellora::reading {

namespace {

// A run of rows or columns, [start, end), in a region's own coordinates.
struct Run {
  uint32_t start, end;
  uint32_t middle() const { return (start + end) / 2; }
};

// The runs of `flags` equal to `value`.
std::vector<Run> runs_of(const std::vector<uint8_t>& flags, uint8_t value) {
  std::vector<Run> runs;
  for (uint32_t i = 0; i < flags.size();) {
    if (flags[i] != value) {
      ++i;
      continue;
    }
    const uint32_t start = i;
    while (i < flags.size() && flags[i] == value)
      ++i;
    runs.push_back(Run{start, i});
  }
  return runs;
}

// `band` cut side by side into at most `parts` pieces, each read from `top` (the band's own top,
// or the line above it).
void split_columns(const LumaView& luma, const Rect& band, uint32_t top, size_t parts,
                   std::vector<ReadPiece>& pieces) {
  const Rect whole_read{band.x, top, band.w, band.bottom() - top};
  const size_t most = std::min<size_t>(parts, band.w / kLeastPiece);
  if (most < 2) {
    pieces.push_back(ReadPiece{band, whole_read});
    return;
  }
  const Background bg = rect_background(luma, band);
  // A space between words of a monospace font is well over half its line's height; the gaps
  // inside a word (narrow glyphs side by side: "l:1", ".i") stay under half.
  uint32_t line_rows = 0;
  for (uint32_t y = band.y, run = 0; y < band.bottom(); ++y) {
    run = row_has_ink(luma, y, band.x, band.w, bg) ? run + 1 : 0;
    line_rows = std::max(line_rows, run);
  }
  const uint32_t least_gap = std::max(kPieceGap, (3 * line_rows + 4) / 5);
  std::vector<uint8_t> blank(band.w);
  for (uint32_t i = 0; i < band.w; ++i)
    blank[i] = column_has_ink(luma, band.x + i, band.y, band.h, bg) ? 0 : 1;
  // Spaces between ink: not the margins before the first column of ink or after the last.
  std::vector<Run> spaces = runs_of(blank, 1);
  std::erase_if(spaces, [&](const Run& r) {
    return r.start == 0 || r.end == band.w || r.end - r.start < least_gap;
  });
  std::vector<uint32_t> cuts;
  const auto share = uint32_t(band.w / most);
  for (size_t j = 1; j < most; ++j) {
    const auto target = uint32_t(j * band.w / most);
    const Run* best = nullptr;
    uint32_t best_distance = 0;
    for (const Run& space : spaces) {
      const uint32_t middle = space.middle();
      const uint32_t distance = middle > target ? middle - target : target - middle;
      const uint32_t since = cuts.empty() ? middle : middle - std::min(middle, cuts.back());
      if (2 * distance > share || since < kLeastPiece || band.w - middle < kLeastPiece)
        continue;
      if (!best || distance < best_distance ||
          (distance == best_distance && space.end - space.start > best->end - best->start)) {
        best = &space;
        best_distance = distance;
      }
    }
    if (best)
      cuts.push_back(best->middle());
  }
  // Where a piece's reading starts: in the middle of the last space (as wide as a cut's) at
  // least kPieceContext columns before its part, or the band's start.
  const auto context_before = [&](uint32_t cut) {
    uint32_t start = 0;
    for (const Run& space : spaces)
      if (space.end + kPieceContext <= cut)
        start = space.middle();
    return start;
  };
  uint32_t from = 0;
  cuts.push_back(band.w);
  for (const uint32_t cut : cuts) {
    const uint32_t start = from == 0 ? 0 : context_before(from);
    pieces.push_back(ReadPiece{Rect{band.x + from, band.y, cut - from, band.h},
                               Rect{band.x + start, top, cut - start, band.bottom() - top}});
    from = cut;
  }
}

}  // namespace

std::vector<ReadPiece> split_for_readers(const LumaView& luma, const Rect& region, size_t parts) {
  if (parts < 2 || region.w == 0 || region.h == 0)
    return {ReadPiece{region, region}};
  const Background bg = rect_background(luma, region);
  std::vector<uint8_t> ink(region.h);
  for (uint32_t i = 0; i < region.h; ++i)
    ink[i] = row_has_ink(luma, region.y + i, region.x, region.w, bg) ? 1 : 0;
  const std::vector<Run> lines = runs_of(ink, 1);
  // Bands of whole lines, about as many lines each, cut in the blank rows between two lines.
  const size_t bands = std::clamp<size_t>(lines.size(), 1, parts);
  std::vector<ReadPiece> pieces;
  uint32_t from = 0;
  size_t first_line = 0;
  for (size_t j = 1; j <= bands; ++j) {
    // There are at least as many lines as bands: each band starts at a line of its own.
    const size_t next_line = j == bands ? lines.size() : j * lines.size() / bands;
    const uint32_t to =
        j == bands ? region.h : (lines[next_line - 1].end + lines[next_line].start) / 2;
    // A band is read with the line above it: a key name over its value, a value wrapped from it.
    uint32_t top = from;
    if (first_line > 0)
      top = first_line > 1 ? (lines[first_line - 2].end + lines[first_line - 1].start) / 2 : 0;
    const Rect band{region.x, region.y + from, region.w, to - from};
    split_columns(luma, band, region.y + top, parts / bands, pieces);
    from = to;
    first_line = next_line;
  }
  return pieces;
}

}  // namespace vellora::reading
