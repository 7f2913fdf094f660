// A line the first reading was unsure of, read again differently before it counts as clean: dim
// text, a selection's or a small font's glyphs come out of one preparation as noise and out of
// another as the words they are. Whatever secret any reading finds is covered.
#include <algorithm>
#include <cmath>
#include <vector>

#include "base/error.hpp"
#include "reading/read/region.hpp"
#include "reading/rebuild/gaps.hpp"
#include "reading/rebuild/read_image.hpp"
#include "redact/mask.hpp"
#include "redact/reading/reading.hpp"

namespace vellora::redact {
namespace {

using reading::GreyImage;
using reading::TextLine;

// Below this the recogniser is guessing at a word.
constexpr float kUnsure = 25;
// Re-reading costs a recognition each: a region's most doubtful lines only.
constexpr size_t kMostLines = 4;

// A word the first reading could not make out, or only guessed at.
bool is_doubtful(const reading::TextWord& w) {
  return reading::is_placeholder(w) || w.confidence < kUnsure;
}

bool is_unsure(const TextLine& line) {
  return std::any_of(line.begin(), line.end(), is_doubtful);
}

Rect line_rect(const TextLine& line) {
  uint32_t x0 = UINT32_MAX, y0 = UINT32_MAX;
  uint64_t x1 = 0, y1 = 0;
  for (const auto& w : line) {
    x0 = std::min(x0, w.x), y0 = std::min(y0, w.y);
    x1 = std::max<uint64_t>(x1, uint64_t(w.x) + w.w),
    y1 = std::max<uint64_t>(y1, uint64_t(w.y) + w.h);
  }
  return Rect{x0, y0, uint32_t(x1 - x0), uint32_t(y1 - y0)};
}

// Each pixel dark where it is darker than the mean around it: faint strokes beside strong ones,
// and text on a gradient, come out as plain black on white.
GreyImage binarised(const GreyImage& image) {
  const uint32_t W = image.width, H = image.height;
  constexpr uint32_t r = 12;
  std::vector<uint64_t> sum((size_t(W) + 1) * (H + 1), 0);
  for (uint32_t y = 0; y < H; ++y)
    for (uint32_t x = 0; x < W; ++x)
      sum[size_t(y + 1) * (W + 1) + x + 1] = image.at(x, y) + sum[size_t(y) * (W + 1) + x + 1] +
                                             sum[size_t(y + 1) * (W + 1) + x] -
                                             sum[size_t(y) * (W + 1) + x];
  std::vector<uint8_t> out(size_t(W) * H, 255);
  for (uint32_t y = 0; y < H; ++y) {
    const uint32_t ya = y > r ? y - r : 0, yb = std::min(H, y + r + 1);
    for (uint32_t x = 0; x < W; ++x) {
      const uint32_t xa = x > r ? x - r : 0, xb = std::min(W, x + r + 1);
      const uint64_t s = sum[size_t(yb) * (W + 1) + xb] - sum[size_t(ya) * (W + 1) + xb] -
                         sum[size_t(yb) * (W + 1) + xa] + sum[size_t(ya) * (W + 1) + xa];
      const double mean = double(s) / double((yb - ya) * (xb - xa));
      if (image.at(x, y) + 12 < mean)
        out[size_t(y) * W + x] = 0;
    }
  }
  return GreyImage{std::make_shared<const std::vector<uint8_t>>(std::move(out)), 0, W, H};
}

// Twice the size, its ink darkened: small and dim glyphs get the pixels a recogniser needs.
GreyImage enlarged(const GreyImage& image) {
  const uint32_t W = image.width * 2, H = image.height * 2;
  std::vector<uint8_t> out(size_t(W) * H);
  for (uint32_t y = 0; y < H; ++y) {
    const double sy = std::max(0.0, (y + 0.5) / 2 - 0.5);
    const uint32_t y0 = std::min(uint32_t(sy), image.height - 1),
                   y1 = std::min(y0 + 1, image.height - 1);
    const double fy = sy - y0;
    for (uint32_t x = 0; x < W; ++x) {
      const double sx = std::max(0.0, (x + 0.5) / 2 - 0.5);
      const uint32_t x0 = std::min(uint32_t(sx), image.width - 1),
                     x1 = std::min(x0 + 1, image.width - 1);
      const double fx = sx - x0;
      const double v = (1 - fy) * ((1 - fx) * image.at(x0, y0) + fx * image.at(x1, y0)) +
                       fy * ((1 - fx) * image.at(x0, y1) + fx * image.at(x1, y1));
      // Ink is what lies below white: stretched so that half-way grey becomes black.
      out[size_t(y) * W + x] = uint8_t(std::clamp(255.0 - 2.0 * (255.0 - v), 0.0, 255.0));
    }
  }
  return GreyImage{std::make_shared<const std::vector<uint8_t>>(std::move(out)), 0, W, H};
}

bool overlaps(const Rect& a, const Rect& b) {
  return uint64_t(a.x) < uint64_t(b.x) + b.w && uint64_t(b.x) < uint64_t(a.x) + a.w &&
         uint64_t(a.y) < uint64_t(b.y) + b.h && uint64_t(b.y) < uint64_t(a.y) + a.h;
}

// What a reading of a doubtful word needs besides it: the words before it that may name it (a key
// name, "password", a label with its colon) and the one after it.
constexpr size_t kWordsBefore = 3;
constexpr size_t kWordsAfter = 1;

// The stretches of `line` read again: each run of doubtful words with its context, the line's own
// rows high. A long line with one doubtful word is read again around that word only; the words
// far from it were read with confidence and stay as read.
std::vector<Rect> doubtful_spans(const TextLine& line) {
  std::vector<size_t> order(line.size());
  for (size_t i = 0; i < order.size(); ++i)
    order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return line[a].x < line[b].x; });
  const Rect own = line_rect(line);
  std::vector<Rect> spans;
  size_t from = 0, to = 0;
  bool open = false;
  const auto close = [&] {
    uint32_t x0 = UINT32_MAX;
    uint64_t x1 = 0;
    for (size_t i = from; i <= to; ++i) {
      x0 = std::min(x0, line[order[i]].x);
      x1 = std::max<uint64_t>(x1, uint64_t(line[order[i]].x) + line[order[i]].w);
    }
    spans.push_back(Rect{x0, own.y, uint32_t(x1 - x0), own.h});
  };
  for (size_t i = 0; i < order.size(); ++i) {
    if (!is_doubtful(line[order[i]]))
      continue;
    const size_t a = i > kWordsBefore ? i - kWordsBefore : 0;
    const size_t b = std::min(order.size() - 1, i + kWordsAfter);
    if (open && a <= to + 1) {
      to = std::max(to, b);
      continue;
    }
    if (open)
      close();
    from = a, to = b, open = true;
  }
  if (open)
    close();
  return spans;
}

// Reads `span` of `line` again, twice, and adds the boxes of the secrets found over its doubtful
// words to `found`. False when the recogniser failed: the caller covers the line.
bool reread_span(reading::ReadingEngine& engine, const GreyImage& image, TextLine& line,
                 const Rect& span, std::vector<Rect>& found) {
  const Rect place = reading::grow_within(span, 6, image.width, image.height);
  if (place.w == 0 || place.h == 0)
    return true;
  const GreyImage crop = reading::crop_image(image, place);
  uint32_t tallest = 0;
  for (const auto& w : line)
    tallest = std::max(tallest, w.h);
  for (int variant = 0; variant < 2; ++variant) {
    const GreyImage prepared = variant == 0 ? enlarged(crop) : binarised(enlarged(crop));
    const uint32_t scale = 2;
    std::vector<TextLine> again;
    try {
      again = reading::read_image(engine, prepared);
    } catch (const Error&) {
      return false;
    }
    std::vector<Rect> boxes = mask_secrets(again);
    for (Rect& b : boxes) {
      b = Rect{place.x + b.x / scale, place.y + b.y / scale, (b.w + scale - 1) / scale,
               (b.h + scale - 1) / scale};
      // The second reading sees the line alone and may stretch a word over the whole crop: the
      // box keeps to the line's own rows and the usual margin.
      const Rect own = line_rect(line);
      const uint32_t margin = std::max<uint32_t>(2, own.h / 4);
      const uint32_t top = std::max(b.y, own.y > margin ? own.y - margin : 0);
      const uint32_t foot = std::min(b.y + b.h, own.y + own.h + margin);
      if (foot > top)
        b = Rect{b.x, top, b.w, foot - top};
      // Only where the first reading was unsure: elsewhere it read what is there, and a
      // reading of a harsher preparation is the likelier one to be wrong.
      // A word half as tall as its line's is a row of stars or dots, a mask the first
      // reading spelt as letters.
      const bool over_doubt = std::any_of(line.begin(), line.end(), [&](const auto& w) {
        return is_doubtful(w) && 100 * uint64_t(w.h) > 55 * uint64_t(tallest) &&
               overlaps(Rect{w.x, w.y, w.w, w.h}, b);
      });
      if (!over_doubt)
        continue;
      found.push_back(b);
      // The first reading's words under the box are masked in the text that goes out too.
      for (auto& w : line)
        if (overlaps(Rect{w.x, w.y, w.w, w.h}, b))
          w.text = std::string(kMask);
    }
  }
  return true;
}

}  // namespace

std::vector<Rect> reread_unsure_lines(reading::ReadingEngine& engine, const GreyImage& image,
                                      std::vector<TextLine>& lines) {
  std::vector<Rect> found;
  size_t reread = 0;
  for (TextLine& line : lines) {
    if (line.empty() || !is_unsure(line) || reread == kMostLines)
      continue;
    ++reread;
    for (const Rect& span : doubtful_spans(line)) {
      if (!reread_span(engine, image, line, span, found)) {
        // Not knowing what the line holds is no reason to show it.
        found.push_back(reading::grow_within(line_rect(line), 6, image.width, image.height));
        break;
      }
    }
  }
  return found;
}

}  // namespace vellora::redact
