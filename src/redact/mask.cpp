/*
 * Turns hits into rectangles and masked text. mask_secrets finds the hits and hands them to
 * mask_hits, which measures each hit with hit_rect before it changes any text, because the
 * geometry divides the word's box by its original character count. Only then are the characters
 * replaced, so the two loops of mask_hits must keep their order.
 */
#include "redact/mask.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "reading/ocr/numeric.hpp"
#include "secrets/detector.hpp"
#include "secrets/words.hpp"

namespace vellora::redact {

// With a word at x 100, y 50, 80 wide, 20 high and 8 characters long, a hit over [2, 5) has cw 10,
// px 6 and py 5. It spans 120 to 150 before the margin, giving x 114, y 45, width 42 and height
// 30.
Rect hit_rect(const reading::TextWord& word, const secrets::SecretHit& hit) {
  const double n = static_cast<double>(std::max<size_t>(secrets::char_count(word.text), 1));
  const double x = word.x;
  const double y = word.y;
  const double w = word.w;
  const double h = word.h;
  const double cw = w / n;
  const double px = std::max(0.6 * cw, 2.0);
  const double py = std::max(0.25 * h, 2.0);
  const double left = static_cast<double>(hit.start) * cw + x;
  // A hit that reaches the last character or beyond ends at the box's own right edge, so too large
  // an end cannot stretch the rectangle past the word and its margin.
  const double right =
      static_cast<double>(hit.end) < n ? static_cast<double>(hit.end) * cw + x : x + w;
  const double x0 = std::max(left - px, 0.0);
  const double y0 = std::max(y - py, 0.0);
  const double width = std::max(std::ceil(right + px - x0), 1.0);
  const double height = std::max(std::ceil(y + h + py - y0), 1.0);
  return Rect{reading::saturate_u32(std::floor(x0)), reading::saturate_u32(std::floor(y0)),
              reading::saturate_u32(width), reading::saturate_u32(height)};
}

std::vector<Rect> mask_secrets(std::vector<reading::TextLine>& lines) {
  return mask_hits(lines, secrets::find_secrets(lines));
}

std::vector<Rect> mask_hits(std::vector<reading::TextLine>& lines,
                            const std::vector<secrets::SecretHit>& hits) {
  std::vector<Rect> rects;
  rects.reserve(hits.size());
  for (const auto& hit : hits)
    rects.push_back(hit_rect(lines[hit.line][hit.word], hit));
  // From the last hit back, so that each hit's character indexes still refer to the text it
  // was found in.
  for (auto it = hits.rbegin(); it != hits.rend(); ++it) {
    std::string& text = lines[it->line][it->word].text;
    const size_t n = secrets::char_count(text);
    const size_t b0 = secrets::byte_offset(text, std::min<size_t>(it->start, n));
    // Hits count characters while replace counts bytes. Both ends are clamped to the text, and the
    // max keeps b1 - b0 from wrapping if an end lies before its start.
    const size_t b1 = std::max(b0, secrets::byte_offset(text, std::min<size_t>(it->end, n)));
    text.replace(b0, b1 - b0, kMask);
  }
  return rects;
}

}  // namespace vellora::redact
