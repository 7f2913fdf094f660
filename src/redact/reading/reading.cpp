#include "redact/reading/reading.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <string_view>

#include "base/error.hpp"
#include "reading/ocr/image.hpp"
#include "reading/read/region.hpp"
#include "reading/rebuild/gaps.hpp"
#include "redact/mask.hpp"

namespace vellora::redact {

namespace {

using reading::TextLine;

// A word such as a mixed code: at least two ASCII digits and two letters of any script.
bool mixes_digits_and_letters(std::string_view word) {
  int digits = 0, letters = 0;
  int32_t i = 0;
  const auto n = int32_t(word.size());
  while (i < n) {
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(word.data()), i, n, c);
    if (c >= '0' && c <= '9')
      ++digits;
    else if (c >= 0 && u_isalpha(c))
      ++letters;
  }
  return digits >= 2 && letters >= 2;
}

// Whether a second, closer reading of an unread place still leaves it in doubt.
bool stays_covered(reading::ReadingEngine& engine, const reading::GreyImage& image,
                   const Rect& place) {
  reading::RectReading again;
  try {
    again = reading::reread_rect(engine, image, place);
  } catch (const Error&) {
    return true;
  }
  uint64_t covered = 0;
  for (const auto& line : again.lines) {
    for (const auto& w : line) {
      if (reading::is_placeholder(w))
        continue;
      if (mixes_digits_and_letters(w.text))
        return true;
      covered += w.w;
    }
  }
  if (10 * covered < 7 * uint64_t(place.w))
    return true;
  if (!unread_text_candidates(again.image, again.lines).empty())
    return true;
  std::vector<TextLine> lines = again.lines;
  return !mask_secrets(lines).empty();
}

// A secret's box reaches a quarter of its word's height beyond it; where the next line of text
// lies closer, the box stops at that line's top, so that its words stay readable and published.
// The box never ends above the words it was drawn around.
void keep_off_the_next_line(Rect& r, const std::vector<TextLine>& lines) {
  const uint64_t top = r.y, bottom = uint64_t(r.y) + r.h, middle = (top + bottom) / 2;
  uint64_t floor = top + 1, end = bottom;
  for (const auto& line : lines) {
    for (const auto& w : line) {
      if (reading::is_placeholder(w) || uint64_t(w.x) >= uint64_t(r.x) + r.w ||
          uint64_t(w.x) + w.w <= r.x)
        continue;
      const uint64_t centre = uint64_t(w.y) + w.h / 2;
      if (centre >= top && centre < bottom && centre <= middle + w.h / 2)
        floor = std::max(floor, uint64_t(w.y) + w.h);
      else if (centre > middle && w.y > top)
        end = std::min<uint64_t>(end, w.y);
    }
  }
  r.h = uint32_t(std::max(floor, end) - top);
}

// Likewise above: where the line of text above reaches into the box's margin, the box starts at
// that line's foot (a prompt above a token stays whole). The box never starts below the top of
// the words it was drawn around.
void keep_off_the_line_above(Rect& r, const std::vector<TextLine>& lines) {
  const uint64_t top = r.y, bottom = uint64_t(r.y) + r.h, middle = (top + bottom) / 2;
  uint64_t start = top, own_top = middle;
  for (const auto& line : lines) {
    for (const auto& w : line) {
      if (reading::is_placeholder(w) || uint64_t(w.x) >= uint64_t(r.x) + r.w ||
          uint64_t(w.x) + w.w <= r.x)
        continue;
      const uint64_t foot = uint64_t(w.y) + w.h, centre = uint64_t(w.y) + w.h / 2;
      if (foot <= middle)
        start = std::max(start, foot);
      else if (centre >= top && centre < bottom)
        own_top = std::min<uint64_t>(own_top, w.y);
    }
  }
  const uint64_t from = std::max(top, std::min(start, own_top));
  r.h = uint32_t(bottom - from);
  r.y = uint32_t(from);
}

}  // namespace

RedactionReading read_for_redaction(reading::ReadingEngine& engine, const FrameCopy& frame,
                                    const Rect& region) {
  if (!frame.pixels || frame.pixels->size() < size_t(frame.width) * frame.height ||
      uint64_t(region.x) + region.w > frame.width || uint64_t(region.y) + region.h > frame.height)
    throw Error("the region lies outside the frame");
  reading::PictureView picture{frame.pixels->data(), frame.width};
  // Text that differs from its background by colour only is seen through the chroma planes, when
  // the copy holds them.
  const size_t luma = size_t(frame.width) * frame.height;
  const size_t chroma = size_t(frame.width / 2) * (frame.height / 2);
  if (frame.colour && frame.colour->size() >= 2 * luma) {
    picture.u = frame.colour->data();
    picture.v = picture.u + luma;
    picture.chroma_stride = frame.width;
    picture.full_chroma = true;
  } else if (frame.width % 2 == 0 && frame.height % 2 == 0 &&
             frame.pixels->size() >= luma + 2 * chroma) {
    picture.u = frame.pixels->data() + luma;
    picture.v = picture.u + chroma;
    picture.chroma_stride = frame.width / 2;
  }
  reading::RegionReading reading = reading::read_region(engine, picture, region);
  fit_stretched_words(reading.image, reading.lines);

  RedactionReading out;
  out.rects = mask_secrets(reading.lines);
  for (const Rect& r :
       cover_cut_tokens(frame.pixels->data(), frame.width, frame.height, region, reading.lines))
    out.rects.push_back(r);
  for (Rect& r : out.rects) {
    keep_off_the_next_line(r, reading.lines);
    keep_off_the_line_above(r, reading.lines);
  }
  for (const Rect& place : unread_text_candidates(reading.image, reading.lines))
    if (stays_covered(engine, reading.image, place))
      out.rects.push_back(place);
  for (const Rect& box : reread_unsure_lines(engine, reading.image, reading.lines))
    out.rects.push_back(box);

  const reading::GreyImage& image = reading.image;
  const uint8_t bg = reading::background_level(image.data(), size_t(image.width) * image.height);
  for (Rect& r : out.rects) {
    r = widen_over_ink(image, bg, r);
    r.x += region.x;
    r.y += region.y;
  }
  for (auto& line : reading.lines) {
    for (auto& w : line) {
      w.x += region.x;
      w.y += region.y;
    }
  }
  out.lines = std::move(reading.lines);
  return out;
}

}  // namespace vellora::redact
