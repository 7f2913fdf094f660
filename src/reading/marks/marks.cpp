/*
 * Corrects recognised text by looking again at the ink behind it. word_ink_boxes finds the
 * separate patches of ink around a word, and the correcting passes compare their size and position
 * with the baseline and glyph height measured on the surrounding text. correct_marks runs both
 * passes: first read_star_rows rewrites doubtful words as rows of stars, then full stops, commas,
 * bullets and the letter O are settled word by word. Where there is too little ink to measure by,
 * the text stays as it was.
 */
#include "reading/marks/marks.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "reading/ocr/chars.hpp"
#include "reading/ocr/image.hpp"
#include "reading/ocr/numeric.hpp"

namespace vellora::reading {
namespace {

constexpr std::u32string_view kMarkCandidates = U".,\u2022Oo";
constexpr std::u32string_view kTrailingMarks = U".,;:)";
constexpr std::u32string_view kDescenderLetters = U"gjpqyQ";

// The last row a box's ink reaches.
uint32_t last_row(const Rect& box) {
  return box.bottom() - 1;
}

bool single_capital(const TextWord& w) {
  return w.text.size() == 1 && w.text[0] >= 'A' && w.text[0] <= 'Z';
}

// Below this the recogniser is guessing at a word: a row of stars comes out as letters
// (`SROKA OK ROKK`, `Sette`) about this sure of them.
constexpr float kStarGuess = 70;

bool all_stars(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](char c) { return c == '*' || c == '"' || c == '\''; });
}

}  // namespace

// Flood-fills the ink in and just below the word's box and returns about one box per glyph, left
// to right. The list is empty when the area holds no pixels or no ink that counts.
std::vector<Rect> word_ink_boxes(const GreyImage& image, const TextWord& word) {
  const uint32_t x0 = word.x >= 1 ? word.x - 1 : 0;
  const uint32_t x1 = uint32_t(std::min<uint64_t>(uint64_t(word.x) + word.w + 1, image.width));
  const uint32_t y0 = word.y;
  const uint32_t y1 = uint32_t(std::min<uint64_t>(
      uint64_t(word.y) + word.h + std::max<uint32_t>(word.h / 2, 2), image.height));
  if (x0 >= x1 || y0 >= y1)
    return {};
  const uint32_t cols = x1 - x0, rows = y1 - y0;

  Histogram h{};
  for (uint32_t y = y0; y < y1; ++y)
    for (uint32_t x = x0; x < x1; ++x)
      ++h[image.at(x, y)];
  const uint8_t bg = histogram_mode(h);

  std::vector<uint8_t> visited(size_t(cols) * rows, 0);
  std::vector<std::pair<uint32_t, uint32_t>> stack;
  std::vector<Rect> boxes;
  // Patches that start in the lowest third are dropped, as ink of whatever stands below. A word 20
  // high is searched over 30 rows, so the limit falls at its own bottom edge; a comma that starts
  // above it is kept with its whole tail.
  const uint32_t cutoff = y0 + 2 * rows / 3;
  for (uint32_t y = y0; y < y1; ++y) {
    for (uint32_t x = x0; x < x1; ++x) {
      size_t idx = size_t(y - y0) * cols + (x - x0);
      if (visited[idx] || !is_ink(image.at(x, y), bg))
        continue;
      visited[idx] = 1;
      Rect box{x, y, 1, 1};
      stack.assign(1, {x, y});
      while (!stack.empty()) {
        auto [cx, cy] = stack.back();
        stack.pop_back();
        box = bounding(box, Rect{cx, cy, 1, 1});
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            int64_t nx = int64_t(cx) + dx, ny = int64_t(cy) + dy;
            if (nx < x0 || nx >= x1 || ny < y0 || ny >= y1)
              continue;
            size_t n = size_t(ny - y0) * cols + size_t(nx - x0);
            if (visited[n] || !is_ink(image.at(uint32_t(nx), uint32_t(ny)), bg))
              continue;
            visited[n] = 1;
            stack.emplace_back(uint32_t(nx), uint32_t(ny));
          }
        }
      }
      if (box.y < cutoff)
        boxes.push_back(box);
    }
  }
  std::stable_sort(boxes.begin(), boxes.end(),
                   [](const Rect& a, const Rect& b) { return a.x < b.x; });
  std::vector<Rect> stacked;
  for (const auto& box : boxes) {
    if (!stacked.empty()) {
      Rect& kept = stacked.back();
      // Patches one above the other in the same columns are one glyph, such as an i, a colon or an
      // equals sign. Without the join the boxes would outnumber the characters and correct_marks
      // couldn't pair them.
      if (box.x < kept.right() && (box.bottom() <= kept.y || kept.bottom() <= box.y)) {
        kept = bounding(kept, box);
        continue;
      }
    }
    stacked.push_back(box);
  }
  return stacked;
}

void read_star_rows(std::vector<TextLine>& lines, const GreyImage& image) {
  for (auto& line : lines) {
    if (std::none_of(line.begin(), line.end(), [](const TextWord& w) {
          return w.confidence < kStarGuess && !all_stars(w.text);
        }))
      continue;
    // The line's own letters show where its glyphs stand: their tops and their baseline.
    std::vector<double> tops, bottoms;
    for (const TextWord& w : line) {
      // Only words read with a confidence of 80 or more serve as the measure; those from 70 up to
      // 80 are neither measured nor replaced.
      if (w.confidence < 80 || all_stars(w.text))
        continue;
      for (const Rect& b : word_ink_boxes(image, w)) {
        tops.push_back(double(b.y));
        bottoms.push_back(double(last_row(b)));
      }
    }
    if (tops.size() < 3)
      continue;
    // The highest top but a median of the bottoms: tall letters set the top, while a few
    // descenders don't pull the baseline down.
    const double top = *std::min_element(tops.begin(), tops.end());
    const double base = upper_median(std::move(bottoms));
    const double cap = base - top;
    if (cap < 5)
      continue;
    // Stars (and the quotes around them) hang from the top of the line and end well above its
    // baseline: no letter does, and an equals sign or a dash stands lower.
    std::vector<std::vector<Rect>> hanging(line.size());
    // Every word is judged before one is rewritten, since the next loop looks at the neighbours on
    // both sides.
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i].confidence >= kStarGuess || all_stars(line[i].text))
        continue;
      auto boxes = word_ink_boxes(image, line[i]);
      // With top at row 100 and base at 120, a patch must start between rows 96 and 105, end by
      // row 115 and be at most 16 high. One patch outside these limits leaves the whole word
      // alone.
      if (!boxes.empty() && std::all_of(boxes.begin(), boxes.end(), [&](const Rect& b) {
            return double(b.y) >= top - 0.2 * cap && double(b.y) <= top + 0.25 * cap &&
                   double(last_row(b)) <= base - 0.25 * cap && double(b.h) <= 0.8 * cap;
          }))
        hanging[i] = std::move(boxes);
    }
    for (size_t i = 0; i < line.size(); ++i) {
      const std::vector<Rect>& boxes = hanging[i];
      // One patch alone may be a quote or an apostrophe; beside a row of stars it is one.
      const bool beside =
          (i > 0 && !hanging[i - 1].empty()) || (i + 1 < line.size() && !hanging[i + 1].empty());
      // Stars that touch are one patch, wide and low: a quote's tick is narrow.
      const bool run_together = boxes.size() == 1 && 2 * boxes[0].w >= 5 * boxes[0].h;
      if (boxes.empty() || (boxes.size() < 2 && !beside && !run_together))
        continue;
      uint32_t tallest = 0;
      for (const Rect& b : boxes)
        tallest = std::max(tallest, b.h);
      // Narrow ticks at either end are quotes; the rest are stars, about as wide as tall, some
      // run together where they touch.
      const auto narrow = [&](const Rect& b) { return 10 * b.w < 6 * tallest; };
      // With a tallest patch of 8, ticks up to 4 wide are peeled off as quotes. If every patch is
      // that narrow, no star is left and the word becomes a single quote mark.
      size_t first = 0, end = boxes.size();
      while (first < end && narrow(boxes[first]))
        ++first;
      while (end > first && narrow(boxes[end - 1]))
        --end;
      // A star with its gap is taken as 1.15 times the tallest patch: at 8 high that is 9.2, so a
      // patch 28 wide counts as 3 stars.
      size_t stars = 0;
      for (size_t k = first; k < end; ++k)
        stars += std::max<size_t>(1, size_t(std::lround(double(boxes[k].w) / (1.15 * tallest))));
      std::string text = first > 0 ? "\"" : "";
      text.append(stars, '*');
      if (end < boxes.size())
        text += '"';
      line[i].text = std::move(text);
      // Read from its ink, not guessed at: no later doubt reads it as letters again.
      line[i].confidence = 100;
    }
  }
}

void correct_marks(std::vector<TextLine>& lines, const GreyImage& image) {
  read_star_rows(lines, image);
  for (auto& line : lines) {
    for (size_t wi = 0; wi < line.size(); ++wi) {
      TextWord& word = line[wi];
      const std::u32string chars = to_scalars(word.text);
      if (std::none_of(chars.begin(), chars.end(),
                       [](char32_t c) { return contains(kMarkCandidates, c); }))
        continue;
      const bool neighbour_capital = (wi > 0 && single_capital(line[wi - 1])) ||
                                     (wi + 1 < line.size() && single_capital(line[wi + 1]));
      const auto boxes = word_ink_boxes(image, word);
      // With as many patches as characters, patch i is taken as character i. Otherwise only the
      // last character and the last patch are matched and examined.
      const bool paired = boxes.size() == chars.size();

      std::vector<const Rect*> refs;
      if (paired) {
        for (size_t i = 0; i < chars.size(); ++i)
          if (is_alphanumeric(chars[i]) && !contains(kDescenderLetters, chars[i]))
            refs.push_back(&boxes[i]);
      } else if (boxes.size() >= 2) {
        // The last patch is left out because it is the one in question. The height test passes
        // over dots and dashes: a 3 x 3 dot fails, as 3 is not above 6.
        for (size_t i = 0; i + 1 < boxes.size(); ++i)
          if (boxes[i].h > 2 * std::min(boxes[i].w, 3u))
            refs.push_back(&boxes[i]);
      }
      if (refs.empty())
        continue;
      std::vector<double> bottoms, heights;
      for (const Rect* b : refs) {
        bottoms.push_back(double(last_row(*b)));
        heights.push_back(double(b->h));
      }
      const double B = upper_median(std::move(bottoms));
      const double H = upper_median(std::move(heights));
      if (H < 5)
        continue;

      std::u32string out = chars;
      auto examine = [&](size_t i, const Rect& box) {
        const char32_t c = chars[i];
        const double cy = (double(box.y) + double(last_row(box))) * 0.5;
        const double bw = box.w, bh = box.h;
        // Positive below the baseline. With B at 120 and H at 20, a patch 3 wide and 6 high that
        // ends at row 123 is comma ink, while one 7 wide on rows 110 to 112 is flat, a dash.
        const double dy = double(last_row(box)) - B;
        const bool small = bw <= 0.45 * H && bh <= 0.6 * H;
        const bool between = i > 0 && i + 1 < chars.size() && is_alphanumeric(chars[i - 1]) &&
                             is_alphanumeric(chars[i + 1]);
        const bool flat = bh <= 0.3 * H && bw >= 1.4 * bh && cy < B - 0.2 * H;
        const bool comma_ink = small && dy >= std::max(0.1 * H, 1.0) && bh > 1.2 * bw;
        if (c == U'\u2022') {
          if (!between)
            return;
          if (flat)
            out[i] = U'-';
          else if (double(last_row(box)) < B - 0.4 * H && bw < bh)
            out[i] = U'\'';
        } else if (c == U'.') {
          // A full stop stays when its patch is small, squarish and not below the baseline. A
          // raised one between letters or digits goes on to the dash test instead.
          if (comma_ink)
            out[i] = U',';
          else if (small && dy <= 0 && bh <= 1.3 * bw + 1 && !(between && cy <= B - 0.3 * H))
            return;
          else if (!between)
            return;
          else if (flat)
            out[i] = U'-';
        } else if (c == U',') {
          if (!paired || comma_ink)
            return;
          if (dy >= -1 && dy <= 0 && bw <= 0.25 * H && bh <= 0.25 * H && bh <= 1.3 * bw + 1)
            out[i] = U'.';
        } else if (c == U'O' || c == U'o') {
          // Nothing after the O also counts as trailing only. A narrow O then becomes a zero: 13
          // wide and 16 high passes, as 14.4 is above 13. Beside a single capital it stays a
          // letter.
          const bool trailing_only =
              std::all_of(chars.begin() + long(i) + 1, chars.end(),
                          [](char32_t t) { return contains(kTrailingMarks, t); });
          if (i == 0 && !neighbour_capital && trailing_only && 0.9 * bh > bw)
            out[i] = U'0';
        }
      };
      if (paired) {
        for (size_t i = 0; i < chars.size(); ++i)
          examine(i, boxes[i]);
      } else {
        // There is a last patch here, since the reference glyphs came from at least two.
        examine(chars.size() - 1, boxes.back());
      }
      if (out != chars)
        word.text = to_utf8(out);
    }
  }
}

}  // namespace vellora::reading
