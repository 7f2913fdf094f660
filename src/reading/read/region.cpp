/*
 * Reads a rectangle of a picture into lines of words by rendering one distance map twice as dark
 * ink on white. The harder-stretched rendering is searched for backslashes and underscores, the
 * softer one goes to the recogniser. Recognised words are merged into rows and their gaps marked
 * before the strokes are spliced in and marks corrected. The second reading works on a grown crop
 * of an image and does without the stroke search.
 */
#include "reading/read/region.hpp"

#include <algorithm>

#include "reading/marks/marks.hpp"
#include "reading/ocr/image.hpp"
#include "reading/read/cursors.hpp"
#include "reading/read/normalize.hpp"
#include "reading/rebuild/gaps.hpp"
#include "reading/rebuild/read_image.hpp"
#include "reading/rebuild/rows.hpp"

namespace vellora::reading {

RegionReading read_region(ReadingEngine& engine, const uint8_t* plane, uint32_t stride,
                          const Rect& region) {
  return read_region(engine, PictureView{plane, stride}, region);
}

RegionReading read_region(ReadingEngine& engine, const PictureView& picture, const Rect& region) {
  const size_t w = region.w, h = region.h;
  const auto distance =
      background_distance(crop_planes(picture.y, picture.u, picture.v, picture.stride,
                                      picture.chroma_stride, region, picture.full_chroma ? 1 : 2));
  auto ink = ink_on_white(distance, w, h, 2.0f);
  const uint8_t bg = background_level(ink.data(), ink.size());
  // Before the strokes are looked for: a cursor's bottom edge is no underscore.
  erase_text_cursors(ink, w, h, bg);
  // Taken once the cursors are erased, so a later difference from it comes only from the stroke
  // search below.
  const auto snapshot = ink;

  std::vector<Glyph> glyphs;
  for (auto [r0, r1] : ink_row_runs(ink.data(), w, h, bg)) {
    auto backslashes = find_backslashes(ink.data(), w, r0, r1, bg);
    glyphs.insert(glyphs.end(), backslashes.begin(), backslashes.end());
    auto underscores = find_underscores(ink.data(), w, r0, r1, bg);
    glyphs.insert(glyphs.end(), underscores.begin(), underscores.end());
  }

  auto crop = ink_on_white(distance, w, h, 1.0f);
  for (size_t i = 0; i < crop.size(); ++i)
    if (ink[i] != snapshot[i])
      crop[i] = 255;
  // This rendering was made afresh from the distances, so the cursor erasure done on the other one
  // has to be repeated here.
  erase_text_cursors(crop, w, h, background_level(crop.data(), crop.size()));
  GreyImage image{std::make_shared<const std::vector<uint8_t>>(std::move(crop)), 0, region.w,
                  region.h};

  auto lines = insert_gap_placeholders(merge_rows(recognize(engine, image)), image, 0.6);
  splice_glyphs(lines, glyphs);
  correct_marks(lines, image);
  return RegionReading{std::move(lines), std::move(glyphs), std::move(image)};
}

// The far edges are summed in 64 bits so that they cannot wrap. With x 5, w 10, margin 8 and width
// 20, columns 0 to 20 remain; a rectangle beyond the image by the margin or more gets a zero size.
Rect grow_within(const Rect& rect, uint32_t margin, uint32_t width, uint32_t height) {
  const uint32_t x0 = rect.x > margin ? rect.x - margin : 0;
  const uint32_t y0 = rect.y > margin ? rect.y - margin : 0;
  const uint32_t x1 = uint32_t(std::min<uint64_t>(width, uint64_t(rect.x) + rect.w + margin));
  const uint32_t y1 = uint32_t(std::min<uint64_t>(height, uint64_t(rect.y) + rect.h + margin));
  return Rect{x0, y0, x1 > x0 ? x1 - x0 : 0, y1 > y0 ? y1 - y0 : 0};
}

// The pixels are copied, so the crop does not depend on the source's buffer.
GreyImage crop_image(const GreyImage& image, const Rect& rect) {
  return GreyImage{
      std::make_shared<const std::vector<uint8_t>>(crop_plane(image.data(), image.width, rect)), 0,
      rect.w, rect.h};
}

RectReading reread_rect(ReadingEngine& engine, const GreyImage& image, const Rect& rect) {
  const Rect grown = grow_within(rect, 8, image.width, image.height);
  GreyImage crop = crop_image(image, grown);
  auto lines = read_image(engine, crop);
  return RectReading{std::move(lines), std::move(crop), grown};
}

}  // namespace vellora::reading
