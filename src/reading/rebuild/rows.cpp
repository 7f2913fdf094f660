/*
 * Groups recognised lines into visual rows by their vertical position. Lines are visited by top
 * edge, and each joins a recent row it fits or opens a new one. A row keeps the centre of its
 * first line while its height grows with later ones. The finished rows are ordered by centre and
 * their words joined.
 */
#include "reading/rebuild/rows.hpp"

#include <algorithm>

#include "reading/ocr/numeric.hpp"
#include "reading/rebuild/join.hpp"

namespace vellora::reading {
namespace {

struct Extents {
  // The starting values let the first word set every edge; merge_rows drops empty lines, which
  // would leave them inverted.
  uint32_t left = UINT32_MAX, right = 0, top = UINT32_MAX, bottom = 0;
  double centre() const { return (double(top) + double(bottom)) * 0.5; }
  double height() const { return double(bottom) - double(top); }
};

Extents extents(const TextLine& line) {
  Extents e;
  for (const auto& w : line) {
    e.left = std::min(e.left, w.x);
    e.right = std::max(e.right, uint32_t(w.x + w.w));
    e.top = std::min(e.top, w.y);
    e.bottom = std::max(e.bottom, uint32_t(w.y + w.h));
  }
  return e;
}

// How many of the newest rows a line is offered to.
constexpr size_t kRowsOffered = 4;

}  // namespace

std::vector<TextLine> merge_rows(const std::vector<TextLine>& lines) {
  // Points into `lines`, which must stay unchanged while the rows are gathered.
  std::vector<const TextLine*> sorted;
  for (const auto& line : lines)
    if (!line.empty())
      sorted.push_back(&line);
  std::stable_sort(sorted.begin(), sorted.end(), [](const TextLine* a, const TextLine* b) {
    return extents(*a).top < extents(*b).top;
  });

  std::vector<VisualRow> rows;
  for (const TextLine* line : sorted) {
    const Extents e = extents(*line);
    const double centre = e.centre(), height = e.height();
    VisualRow* taker = nullptr;
    for (size_t k = 0; k < std::min(rows.size(), kRowsOffered); ++k) {
      VisualRow& row = rows[rows.size() - 1 - k];
      // Pieces of one row lie side by side, so sharing columns with any of its words rules the row
      // out. Merely touching at an edge is no overlap.
      bool overlaps = std::any_of(row.words.begin(), row.words.end(), [&](const TextWord& w) {
        return w.x < e.right && e.left < uint32_t(w.x + w.w);
      });
      if (overlaps)
        continue;
      // The floor of 1 keeps the limits below above zero for lines without height.
      const double low = std::max(std::min(row.height, height), 1.0);
      if (std::abs(row.centre - centre) < 0.5 * low) {
        taker = &row;
        break;
      }
      // A word read with a block below it (a terminal's cursor under its line) is much taller
      // than its line but starts where the line starts: it belongs to that line.
      const double row_top = row.centre - row.height / 2;
      // A row of height 20 at top 100 and a line of height 40 at top 102 have centres 12 apart,
      // too far for the test above, but their tops differ by 2, so they join.
      if (std::max(row.height, height) > 1.6 * low &&
          std::abs(row_top - double(e.top)) < 0.5 * low) {
        taker = &row;
        break;
      }
    }
    if (taker) {
      taker->words.insert(taker->words.end(), line->begin(), line->end());
      taker->height = std::max(taker->height, height);
    } else {
      rows.push_back(VisualRow{*line, centre, height});
    }
  }
  // Rows were opened in order of top edge, which can differ from the order of centres when heights
  // differ.
  std::stable_sort(rows.begin(), rows.end(), [](const VisualRow& a, const VisualRow& b) {
    return total_less(a.centre, b.centre);
  });
  std::vector<TextLine> out;
  out.reserve(rows.size());
  for (const auto& row : rows)
    out.push_back(join_tokens(row));
  return out;
}

}  // namespace vellora::reading
