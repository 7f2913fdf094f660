/*
 * Reads a region, then tries each placeholder word again on a crop around it and puts the new
 * words in its place if they cover enough of it. Words, glyphs and image share the region's
 * coordinates until marks are corrected; only then are the words moved to the frame's.
 */
#include "reading/read/job.hpp"

#include <algorithm>

#include "base/error.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "reading/marks/marks.hpp"
#include "reading/read/region.hpp"
#include "reading/rebuild/gaps.hpp"
#include "reading/rebuild/read_image.hpp"

namespace vellora::reading {

std::vector<TextLine> read_text_job(ReadingEngine& engine, const uint8_t* plane, uint32_t stride,
                                    const Rect& region) {
  RegionReading reading = read_region(engine, plane, stride, region);
  const uint32_t W = reading.image.width, H = reading.image.height;

  for (auto& line : reading.lines) {
    // Placeholders before `i` have had their one try. Each turn replaces one or steps past it, so
    // the loop ends.
    size_t i = 0;
    while (true) {
      auto p_it = std::find_if(line.begin() + long(std::min(i, line.size())), line.end(),
                               [](const TextWord& w) { return is_placeholder(w); });
      if (p_it == line.end())
        break;
      const size_t p_index = size_t(p_it - line.begin());
      // A copy, since the word is erased from the line further down.
      const TextWord p = *p_it;
      const Rect grown = grow_within(Rect{p.x, p.y, p.w, p.h}, 8, W, H);

      std::vector<TextLine> fresh;
      try {
        fresh = read_image(engine, crop_image(reading.image, grown));
      } catch (const Error& e) {
        // A failed re-read keeps the placeholder.
        log::debug(log_targets::kTextOcr, "re-reading a word failed", {{"error", e.text()}});
        i = p_index + 1;
        continue;
      }
      std::vector<Glyph> moved;
      for (const auto& g : reading.glyphs)
        if (g.x >= grown.x && g.y >= grown.y)
          moved.push_back(Glyph{g.ch, g.x - grown.x, g.y - grown.y, g.w, g.h});
      splice_glyphs(fresh, moved);

      std::vector<TextWord> candidates;
      uint64_t covered = 0;
      bool nested = false;
      for (const auto& fresh_line : fresh) {
        for (TextWord w : fresh_line) {
          nested = nested || is_placeholder(w);
          covered += w.w;
          w.x += grown.x;
          w.y += grown.y;
          candidates.push_back(std::move(w));
        }
      }
      // Accepted only with no placeholder among the new words and with widths adding up to 70% of
      // the old one: 70 pixels for a placeholder of 100.
      if (candidates.empty() || nested || 10 * covered < 7 * uint64_t(p.w)) {
        i = p_index + 1;
        continue;
      }
      line.erase(line.begin() + long(p_index));
      line.insert(line.begin() + long(p_index), candidates.begin(), candidates.end());
      i = p_index + candidates.size();
    }
    // The new words may come from several lines of the crop, one after another, so they need not
    // be in order of x.
    if (line.size() >= 2)
      std::stable_sort(line.begin(), line.end(),
                       [](const TextWord& a, const TextWord& b) { return a.x < b.x; });
  }

  // Must run before the shift below, while the words still match the image.
  correct_marks(reading.lines, reading.image);
  for (auto& line : reading.lines) {
    for (auto& w : line) {
      w.x += region.x;
      w.y += region.y;
    }
  }
  // The move is needed to avoid a copy, since a member of a local is not moved by itself.
  return std::move(reading.lines);
}

// The references point into `lines`, which must outlive the result and keep its words in place.
std::vector<std::reference_wrapper<const TextWord>> words_without_placeholder(
    const std::vector<TextLine>& lines) {
  std::vector<std::reference_wrapper<const TextWord>> out;
  for (const auto& line : lines)
    for (const auto& w : line)
      if (!is_placeholder(w))
        out.emplace_back(w);
  return out;
}

}  // namespace vellora::reading
