#pragma once
// Reading one rectangle of a screen into lines of words: normalisation, strokes the
// recogniser drops, recognition and the rebuild of rows, words and marks.
#include <vector>

#include "reading/ocr/engine.hpp"
#include "reading/read/glyphs.hpp"

namespace vellora::reading {

struct RegionReading {
  std::vector<TextLine> lines;  // region coordinates
  std::vector<Glyph> glyphs;    // band by band; backslashes before underscores within a band
  GreyImage image;              // the reading copy the recogniser saw
};

struct RectReading {
  std::vector<TextLine> lines;  // relative to `rect`
  GreyImage image;              // the crop of `rect`
  Rect rect;                    // the grown rectangle, in the coordinates of the source image
};

// A picture to read from: its luma plane, and optionally chroma planes through which text in
// colour is seen: an I420 picture's (half size, `chroma_stride` bytes a row), or planes at the
// luma's own resolution (`full_chroma`, `chroma_stride` bytes a row), in which a glyph's thin
// strokes keep their colour instead of blurring into their neighbours'.
struct PictureView {
  const uint8_t* y = nullptr;
  uint32_t stride = 0;
  const uint8_t* u = nullptr;
  const uint8_t* v = nullptr;
  uint32_t chroma_stride = 0;
  bool full_chroma = false;
};

// Throws vellora::Error with the recogniser's error unchanged.
RegionReading read_region(ReadingEngine& engine, const PictureView& picture, const Rect& region);
RegionReading read_region(ReadingEngine& engine, const uint8_t* plane, uint32_t stride,
                          const Rect& region);

// A second, plain reading of `rect` grown by 8 pixels on every side within the image.
RectReading reread_rect(ReadingEngine& engine, const GreyImage& image, const Rect& rect);

// `rect` grown by `margin` on every side, clipped to a width x height image.
Rect grow_within(const Rect& rect, uint32_t margin, uint32_t width, uint32_t height);
// A crop of `image` as an image of its own (time 0).
GreyImage crop_image(const GreyImage& image, const Rect& rect);

}  // namespace vellora::reading
