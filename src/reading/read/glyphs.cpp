/*
 * Finds underscore and backslash strokes in a band of an ink image, paints them out, and later
 * puts their characters back into the words by position. The two finders change the ink in place
 * and return boxes in the coordinates of the whole image, not of the band. Splicing needs lines in
 * those same coordinates: for each line it first fills the gaps between neighbouring words, then
 * the two ends. How many characters a long stroke stands for is worked out from the width of the
 * word beside it.
 */
#include "reading/read/glyphs.hpp"

#include <algorithm>
#include <cmath>

#include "reading/ocr/chars.hpp"
#include "reading/ocr/image.hpp"
#include "reading/ocr/numeric.hpp"

namespace vellora::reading {
namespace {

struct Pixel {
  uint32_t x, y;
};

// Rows of a component in order, each with its pixels' columns in order.
bool is_backslash(std::vector<Pixel>& pixels, uint32_t min_x, uint32_t max_x, uint32_t min_y,
                  uint32_t max_y, size_t bh) {
  const uint64_t cw = max_x - min_x + 1, ch = max_y - min_y + 1;
  // The limits scale with the band: at bh 20 the shape must be at least 12 high and from 4 to 16
  // wide.
  if (10 * ch < 6 * bh)
    return false;
  if (5 * cw < bh || 5 * cw > 4 * bh)
    return false;
  auto by_row = [](const Pixel& a, const Pixel& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; };
  if (pixels.size() <= 20) {
    for (size_t i = 1; i < pixels.size(); ++i)
      for (size_t j = i; j > 0 && by_row(pixels[j], pixels[j - 1]); --j)
        std::swap(pixels[j], pixels[j - 1]);
  } else {
    std::stable_sort(pixels.begin(), pixels.end(), by_row);
  }
  // The floor of 3 lets a shape one or two pixels wide still have one pixel in a row under the
  // half-width test below.
  const uint64_t widest = std::max<uint64_t>(cw, 3);
  uint32_t first_left = 0, previous_left = 0;
  size_t i = 0;
  for (uint32_t y = min_y; y <= max_y; ++y) {
    if (i == pixels.size() || pixels[i].y != y)
      return false;
    const uint32_t left = pixels[i].x;
    uint32_t right = left;
    size_t count = 0;
    for (; i < pixels.size() && pixels[i].y == y; ++i, ++count)
      right = pixels[i].x;
    // A row must be one unbroken run, at most half as wide as the shape: 4 pixels where cw is 8.
    if (right - left + 1 != count || 2 * uint64_t(count) > widest)
      return false;
    if (y == min_y)
      first_left = left;
    else if (left < previous_left)
      return false;
    previous_left = left;
  }
  // The left edge has not moved back on the way down; it must also have moved by half the width,
  // so that an upright stem fails. With cw 8 and a start at column 10, the last row has to begin
  // at 14 or later.
  return 2 * uint64_t(previous_left - first_left) >= cw;
}

}  // namespace

// Gathers each 8-connected patch of ink with a stack and paints out those that is_backslash
// accepts; the others stay in the ink. The search does not leave the band, so a patch that crosses
// its edge is judged by the part inside.
std::vector<Glyph> find_backslashes(uint8_t* ink, size_t width, size_t r0, size_t r1, uint8_t bg) {
  std::vector<Glyph> found;
  const size_t bh = r1 - r0;
  std::vector<uint8_t> visited(bh * width, 0);
  std::vector<Pixel> stack, pixels;
  for (size_t y = r0; y < r1; ++y) {
    for (size_t x = 0; x < width; ++x) {
      if (visited[(y - r0) * width + x] || !is_ink(ink[y * width + x], bg))
        continue;
      visited[(y - r0) * width + x] = 1;
      pixels.clear();
      stack.assign(1, Pixel{uint32_t(x), uint32_t(y)});
      uint32_t min_x = uint32_t(x), max_x = uint32_t(x), min_y = uint32_t(y), max_y = uint32_t(y);
      while (!stack.empty()) {
        Pixel p = stack.back();
        stack.pop_back();
        pixels.push_back(p);
        min_x = std::min(min_x, p.x), max_x = std::max(max_x, p.x);
        min_y = std::min(min_y, p.y), max_y = std::max(max_y, p.y);
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            const int64_t nx = int64_t(p.x) + dx, ny = int64_t(p.y) + dy;
            if (nx < 0 || nx >= int64_t(width) || ny < int64_t(r0) || ny >= int64_t(r1))
              continue;
            const size_t v = size_t(ny - int64_t(r0)) * width + size_t(nx);
            if (visited[v] || !is_ink(ink[size_t(ny) * width + size_t(nx)], bg))
              continue;
            // Marked when pushed, not when popped: a pixel with several inked neighbours would
            // otherwise enter `pixels` twice and spoil the run count in is_backslash.
            visited[v] = 1;
            stack.push_back(Pixel{uint32_t(nx), uint32_t(ny)});
          }
        }
      }
      if (!is_backslash(pixels, min_x, max_x, min_y, max_y, bh))
        continue;
      for (const auto& p : pixels)
        ink[size_t(p.y) * width + p.x] = bg;
      found.push_back(Glyph{U'\\', min_x, min_y, max_x - min_x + 1, max_y - min_y + 1});
    }
  }
  return found;
}

std::vector<Glyph> find_underscores(uint8_t* ink, size_t width, size_t r0, size_t r1, uint8_t bg) {
  std::vector<Glyph> found;
  const size_t bh = r1 - r0;
  // Only the lowest quarter of the band is searched, but at least three rows where it has them: 5
  // rows for bh 20, 3 for bh 8.
  const size_t k = std::min(bh, std::max<size_t>(bh / 4, 3));
  for (size_t z = r1 - k; z < r1; ++z) {
    uint8_t* row = ink + z * width;
    const uint8_t* above = row - width;
    size_t s = 0;
    while (s < width) {
      if (!is_ink(row[s], bg)) {
        ++s;
        continue;
      }
      size_t e = s;
      while (e < width && is_ink(row[e], bg))
        ++e;
      const size_t n = e - s;
      size_t m = 0;
      for (size_t x = s; x < e; ++x)
        m += is_ink(above[x], bg);
      // The run must be long for the band and have little ink right above it, unlike the foot of a
      // letter. At bh 20 it needs 9 pixels, and a run of 10 may have ink over 2 of them.
      if (100 * n >= 45 * bh && 5 * m <= n) {
        // Rows are scanned downwards, so a stroke is met at its top. Its next two rows go with it:
        // with the row above them cleared, they would pass the test as a new stroke.
        const size_t end = std::min(z + 3, r1);
        for (size_t y = z; y < end; ++y)
          for (size_t x = s; x < e; ++x)
            if (is_ink(ink[y * width + x], bg))
              ink[y * width + x] = bg;
        found.push_back(Glyph{U'_', uint32_t(s), uint32_t(z), uint32_t(n), uint32_t(end - z)});
      }
      s = e;
    }
  }
  return found;
}

// At 10 pixels a character, an underscore 31 wide gives 3 characters; one 4 wide rounds to 0 and
// is raised to 1.
std::string glyph_text(const std::vector<const Glyph*>& glyphs, double char_width) {
  std::u32string out;
  for (const Glyph* g : glyphs) {
    if (g->ch == U'_') {
      // Never more than one per pixel: a word read with an absurdly narrow box would otherwise
      // turn one stroke into thousands of characters.
      uint64_t n = saturate_u64(std::round(double(g->w) / char_width));
      out.append(size_t(std::clamp<uint64_t>(n, 1, std::max<uint32_t>(g->w, 1))), U'_');
    } else {
      out += g->ch;
    }
  }
  return to_utf8(out);
}

namespace {

// Pixels per character: 48 pixels with 6 characters give 8. An empty text counts as one character,
// which avoids a division by zero.
double word_char_width(const TextWord& w) {
  return double(w.w) / double(std::max<size_t>(scalar_count(w.text), 1));
}
// The widest space bridged between a word and a glyph: 6 pixels at a character width of 10, and
// never under 2.
uint64_t gap_allowance(double cw) {
  return saturate_u32(std::max(0.6 * cw, 2.0));
}
// The first column past the word, in 64 bits so that the sum cannot wrap.
uint64_t right_of(const TextWord& w) {
  return uint64_t(w.x) + w.w;
}
uint64_t bottom_of(const TextWord& w) {
  return uint64_t(w.y) + w.h;
}
// The width from `left` to `right`. A glyph may start up to three pixels inside a word, so with a
// word one or two pixels wide the new edge can fall left of the old: the box keeps one pixel
// rather than wrapping round to four billion.
uint32_t width_to(uint64_t left, uint64_t right) {
  return right > left ? uint32_t(std::min<uint64_t>(right - left, UINT32_MAX)) : 1;
}

// Both branches keep glyphs that compare equal in their found order; the insertion sort swaps only
// on a strict less.
template <typename Less>
void stable_small_sort(std::vector<const Glyph*>& v, Less less) {
  if (v.size() <= 20) {
    for (size_t i = 1; i < v.size(); ++i)
      for (size_t j = i; j > 0 && less(v[j], v[j - 1]); --j)
        std::swap(v[j], v[j - 1]);
  } else {
    std::stable_sort(v.begin(), v.end(), less);
  }
}

// Looks at each pair of neighbouring words and chains the glyphs between them outwards from both
// sides. A glyph that neither chain reaches is left out.
void splice_pairs(TextLine& line, const std::vector<Glyph>& glyphs) {
  size_t o = 1;
  while (o < line.size()) {
    TextWord& a = line[o - 1];
    TextWord& b = line[o];
    const uint64_t top = std::min(a.y, b.y);
    const uint64_t bottom = std::max(bottom_of(a), bottom_of(b));
    const uint64_t reach = bottom + (bottom - top) / 2;
    std::vector<const Glyph*> cands;
    for (const auto& g : glyphs) {
      if (uint64_t(g.x) + 3 < right_of(a) || uint64_t(g.x) + g.w > uint64_t(b.x) + 3)
        continue;
      // An underscore may hang below the words by half their joint height: with top 10 and bottom
      // 30 it may start as low as 40. A backslash has to overlap their rows.
      const bool near = g.ch == U'_' ? uint64_t(g.y) + 2 >= top && g.y <= reach
                                     : g.y < bottom && uint64_t(g.y) + g.h > top;
      if (near)
        cands.push_back(&g);
    }
    if (cands.empty()) {
      ++o;
      continue;
    }
    stable_small_sort(cands, [](const Glyph* p, const Glyph* q) { return p->x < q->x; });
    const double cw = word_char_width(a);
    const uint64_t gap = gap_allowance(cw);

    uint64_t edge = right_of(a);
    size_t left = 0;
    for (; left < cands.size(); ++left) {
      if (cands[left]->x > edge + gap)
        break;
      edge = uint64_t(cands[left]->x) + cands[left]->w;
    }
    // The chain from `a` took every glyph and reaches `b`, so all become one word. With `a` ending
    // at 50, a gap of 6, a glyph from 52 to 60 and `b` at 64: 52 is within 56, and 60 + 6 reaches
    // 64.
    if (left == cands.size() && edge + gap >= b.x) {
      a.text += glyph_text(cands, cw) + b.text;
      const uint32_t new_y = std::min(a.y, b.y);
      // Set before a.y moves, because bottom_of reads it.
      a.h = uint32_t(std::max(bottom_of(a), bottom_of(b)) - new_y);
      a.y = new_y;
      a.w = width_to(a.x, right_of(b));
      // This ends the use of `b`. `o` stays, so the joined word is next compared with the word
      // after it.
      line.erase(line.begin() + long(o));
      continue;
    }
    size_t first_right = cands.size();
    edge = b.x;
    // Stopping at `left` keeps a glyph already chained to `a` from being added to `b` as well.
    while (first_right > left) {
      const Glyph* g = cands[first_right - 1];
      if (uint64_t(g->x) + g->w + gap < edge)
        break;
      edge = g->x;
      --first_right;
    }
    if (left > 0) {
      std::vector<const Glyph*> chain(cands.begin(), cands.begin() + long(left));
      a.text += glyph_text(chain, cw);
      a.w = width_to(a.x, uint64_t(chain.back()->x) + chain.back()->w);
    }
    if (first_right < cands.size()) {
      std::vector<const Glyph*> chain(cands.begin() + long(first_right), cands.end());
      b.text = glyph_text(chain, cw) + b.text;
      const uint32_t new_x = chain.front()->x;
      b.w = width_to(new_x, right_of(b));
      b.x = new_x;
    }
    ++o;
  }
}

void splice_ends(TextLine& line, const std::vector<Glyph>& glyphs) {
  if (line.empty())
    return;
  // Copies, because in a line of one word the prefix changes the same word whose character width
  // the suffix needs.
  const TextWord F = line.front();
  const TextWord L = line.back();

  std::vector<const Glyph*> before;
  for (const auto& g : glyphs)
    if (uint64_t(g.x) + g.w <= uint64_t(F.x) + 3 && g.y < bottom_of(F) + F.h / 2 &&
        uint64_t(g.y) + g.h + 2 >= F.y)
      before.push_back(&g);
  // Nearest first: the walk goes leftwards, and each glyph is put before the prefix so far.
  stable_small_sort(before, [](const Glyph* p, const Glyph* q) { return p->x > q->x; });
  {
    const double cw = word_char_width(F);
    const uint64_t gap = gap_allowance(cw);
    uint64_t edge = F.x;
    std::string prefix;
    for (const Glyph* g : before) {
      if (uint64_t(g->x) + g->w + gap < edge)
        break;
      prefix = glyph_text({g}, cw) + prefix;
      edge = g->x;
    }
    if (!prefix.empty()) {
      TextWord& first = line.front();
      first.text = prefix + first.text;
      // The width comes before the new x, since right_of needs the old one.
      first.w = width_to(edge, right_of(first));
      first.x = uint32_t(edge);
    }
  }

  uint64_t R = right_of(L);
  std::vector<const Glyph*> after;
  for (const auto& g : glyphs)
    if (uint64_t(g.x) + 3 >= R && g.y < bottom_of(L) + L.h / 2 && uint64_t(g.y) + g.h + 2 >= L.y)
      after.push_back(&g);
  stable_small_sort(after, [](const Glyph* p, const Glyph* q) { return p->x < q->x; });
  const double cw = word_char_width(L);
  const uint64_t gap = gap_allowance(cw);
  std::string suffix;
  for (const Glyph* g : after) {
    if (g->x > R + gap)
      break;
    suffix += glyph_text({g}, cw);
    R = uint64_t(g->x) + g->w;
  }
  if (!suffix.empty()) {
    TextWord& last = line.back();
    last.text += suffix;
    // Uses the word's present x, so a prefix just added to a single word stays inside its box.
    last.w = width_to(last.x, R);
  }
}

}  // namespace

// Each line is offered the whole list and no glyph is marked as used; the position tests alone
// decide where it goes. Pairs come first, so the ends are measured on words already joined.
void splice_glyphs(std::vector<TextLine>& lines, const std::vector<Glyph>& glyphs) {
  if (glyphs.empty())
    return;
  for (auto& line : lines) {
    splice_pairs(line, glyphs);
    splice_ends(line, glyphs);
  }
}

}  // namespace vellora::reading
