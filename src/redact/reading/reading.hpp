#pragma once
// What a reading worker does with one region of a screen for redaction: read it, mask the
// secrets in what was read, and keep covered whatever looks like text but could not be vetted.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "reading/ocr/engine.hpp"
#include "reading/types.hpp"
#include "secrets/cut.hpp"

namespace vellora::redact {

// A screen frame shared read-only by the jobs of one batch: an I420 picture in one buffer (the
// Y plane first, stride = width).
struct FrameCopy {
  std::shared_ptr<const std::vector<uint8_t>> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
  // Optional: the picture's chroma at full resolution (U then V, width x height each), made for
  // reading from the colour picture the capture held. Text that differs from its background by
  // colour only is read from it; without it, from the I420 picture's half-size chroma.
  std::shared_ptr<const std::vector<uint8_t>> colour;
};

struct RedactionReading {
  // Frame pixels: the secrets' boxes first, then the places of unread text, each widened over
  // the ink beside it.
  std::vector<Rect> rects;
  // The region's lines with every secret masked, words in frame coordinates.
  std::vector<reading::TextLine> lines;
};

// Throws vellora::Error when the first reading of the region fails; a failed second reading
// leaves its place covered.
RedactionReading read_for_redaction(reading::ReadingEngine& engine, const FrameCopy& frame,
                                    const Rect& region);

// Places in `image` where ink is laid out like a line of text but no word of `lines` (in the
// image's coordinates) covers it.
std::vector<Rect> unread_text_candidates(const reading::GreyImage& image,
                                         const std::vector<reading::TextLine>& lines);

// The lines of `lines` (in `image`'s coordinates) the first reading was unsure of, or left text
// unread in, read again differently (binarised by a local threshold; enlarged with its ink
// darkened): the boxes of every secret those readings find, the first reading's words under them
// masked.
std::vector<Rect> reread_unsure_lines(reading::ReadingEngine& engine,
                                      const reading::GreyImage& image,
                                      std::vector<reading::TextLine>& lines);

// Fits every word of `lines` (in `image`'s coordinates) that is much taller than the region's
// typical word to the run of ink rows in its box that holds most of its ink: the recogniser
// stretches a word's box over the lines above and below at times.
void fit_stretched_words(const reading::GreyImage& image, std::vector<reading::TextLine>& lines);

// The side of `word` (frame pixels, in a width x height luma plane) on which a window's edge runs
// close beside it: a straight column of one level, standing out from what lies beside it, from
// a line above the word to a line below; none when there is none.
std::optional<secrets::CutSide> window_edge_beside(const uint8_t* plane, uint32_t width,
                                                   uint32_t height, const Rect& word);

// Masks, in `lines` (read from `region` of the plane, in its coordinates), the words cut by a
// window's edge that look like pieces of tokens, with the fragments that go with them; their
// boxes in the region's coordinates.
std::vector<Rect> cover_cut_tokens(const uint8_t* plane, uint32_t width, uint32_t height,
                                   const Rect& region, std::vector<reading::TextLine>& lines);

// `rect` with its left and right edges moved out over adjoining ink of its rows, by at most about
// a glyph's width, clipped at the image's right edge; never over a column of ink that runs from
// above the rect to below it (a window's edge, the desktop beyond), and cut back before one it
// reaches over.
Rect widen_over_ink(const reading::GreyImage& image, uint8_t bg, const Rect& rect);

}  // namespace vellora::redact
