// Words that run up to the edge of a window lying over the rest of their line. What lies under
// the window, a key name or the rest of a token, is not there to judge them by, so they are
// judged as pieces of tokens.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include "redact/mask.hpp"
#include "redact/reading/reading.hpp"

namespace vellora::redact {

namespace {

// Levels apart for a window's edge to stand out from what lies beside it.
constexpr int kEdgeContrast = 12;
// Share of the rows over which a column must be one level and differ from its neighbour.
constexpr double kStraight = 0.9;

uint8_t at(const uint8_t* plane, uint32_t width, uint32_t x, uint32_t y) {
  return plane[size_t(y) * width + x];
}

// Whether column `c` is of one level over rows [y0, y1) and stands out from column `beside`.
bool edge_column(const uint8_t* plane, uint32_t width, uint32_t c, uint32_t beside, uint32_t y0,
                 uint32_t y1) {
  std::vector<uint8_t> levels;
  levels.reserve(y1 - y0);
  uint32_t apart = 0;
  for (uint32_t y = y0; y < y1; ++y) {
    const uint8_t v = at(plane, width, c, y);
    levels.push_back(v);
    apart += std::abs(int(v) - int(at(plane, width, beside, y))) >= kEdgeContrast ? 1 : 0;
  }
  const double need = kStraight * double(y1 - y0);
  if (double(apart) < need)
    return false;
  std::nth_element(levels.begin(), levels.begin() + long(levels.size() / 2), levels.end());
  const int median = levels[levels.size() / 2];
  uint32_t level = 0;
  for (uint32_t y = y0; y < y1; ++y)
    level += std::abs(int(at(plane, width, c, y)) - median) < kEdgeContrast ? 1 : 0;
  return double(level) >= need;
}

// Whether the line's words a and b (a left of b, frame pixels) have no space between them: the
// blank columns between their ink, over the rows of both, are fewer than a space leaves (about
// half the height of a line of text); recognition splits a token at times where nothing parts it.
bool glued_in_picture(const uint8_t* plane, uint32_t width, uint32_t height, const Rect& a,
                      const Rect& b) {
  const uint32_t y0 = std::min(a.y, b.y);
  const uint32_t y1 = std::min<uint32_t>(height, std::max(a.y + a.h, b.y + b.h));
  const uint32_t tall = std::max(a.h, b.h);
  if (y1 <= y0 || tall == 0)
    return false;
  // From the middle of the left word to the middle of the right one: the boxes may cut glyphs.
  const uint32_t x0 = a.x + a.w / 2, x1 = std::min<uint32_t>(width, b.x + b.w / 2);
  if (x1 <= x0)
    return true;
  // The line's paper: the commonest level over the span.
  std::array<uint32_t, 256> counts{};
  for (uint32_t y = y0; y < y1; ++y)
    for (uint32_t x = x0; x < x1; ++x)
      ++counts[at(plane, width, x, y)];
  const int paper = int(std::max_element(counts.begin(), counts.end()) - counts.begin());
  uint32_t run = 0, longest = 0;
  for (uint32_t x = x0; x < x1; ++x) {
    bool blank = true;
    for (uint32_t y = y0; y < y1 && blank; ++y)
      blank = std::abs(int(at(plane, width, x, y)) - paper) < kEdgeContrast;
    run = blank ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return 2 * longest < tall;
}

}  // namespace

std::optional<secrets::CutSide> window_edge_beside(const uint8_t* plane, uint32_t width,
                                                   uint32_t height, const Rect& word) {
  if (!plane || word.h == 0 || word.w == 0 || uint64_t(word.x) + word.w > width ||
      uint64_t(word.y) + word.h > height)
    return std::nullopt;
  // A line above and a line below the word's own: taller than a text cursor or a glyph's stem.
  const uint32_t y0 = word.y > word.h ? word.y - word.h : 0;
  const uint32_t y1 = uint32_t(std::min<uint64_t>(height, uint64_t(word.y) + 2 * word.h));
  if (y1 - y0 < 2 * word.h)
    return std::nullopt;
  // Within about a character of the word's box, or just inside it where a glyph cut by the edge
  // is part of the box.
  const uint32_t reach = std::max<uint32_t>(word.h, 8), inside = std::min<uint32_t>(word.w, 3);
  const int64_t left_from = int64_t(word.x) + inside;
  const int64_t left_to = std::max<int64_t>(0, int64_t(word.x) - reach);
  for (int64_t c = left_from; c >= left_to; --c)
    if (c + 1 < int64_t(width) && edge_column(plane, width, uint32_t(c), uint32_t(c + 1), y0, y1))
      return secrets::CutSide::left;
  const int64_t end = int64_t(word.x) + word.w;
  const int64_t right_to = std::min<int64_t>(int64_t(width) - 1, end + reach);
  for (int64_t c = std::max<int64_t>(1, end - inside); c <= right_to; ++c)
    if (edge_column(plane, width, uint32_t(c), uint32_t(c - 1), y0, y1))
      return secrets::CutSide::right;
  return std::nullopt;
}

std::vector<Rect> cover_cut_tokens(const uint8_t* plane, uint32_t width, uint32_t height,
                                   const Rect& region, std::vector<reading::TextLine>& lines) {
  std::vector<secrets::SecretHit> hits;
  for (size_t l = 0; l < lines.size(); ++l) {
    for (size_t w = 0; w < lines[l].size(); ++w) {
      const reading::TextWord& word = lines[l][w];
      const Rect in_frame{word.x + region.x, word.y + region.y, word.w, word.h};
      if (const auto side = window_edge_beside(plane, width, height, in_frame)) {
        std::vector<bool> glued;
        for (size_t k = 0; k + 1 < lines[l].size(); ++k) {
          const reading::TextWord& p = lines[l][k];
          const reading::TextWord& q = lines[l][k + 1];
          glued.push_back(glued_in_picture(plane, width, height,
                                           Rect{p.x + region.x, p.y + region.y, p.w, p.h},
                                           Rect{q.x + region.x, q.y + region.y, q.w, q.h}));
        }
        const auto found = secrets::find_cut_token(lines[l], l, w, *side, glued);
        hits.insert(hits.end(), found.begin(), found.end());
      }
    }
  }
  std::sort(hits.begin(), hits.end());
  hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
  return mask_hits(lines, hits);
}

}  // namespace vellora::redact
