#pragma once
// The picture's chroma at full resolution, made from the colour picture the capture holds before
// converting it, for reading text that differs from its background by colour only: I420's
// half-size chroma blurs a glyph's one-pixel strokes into their neighbours'.
#include <cstdint>
#include <memory>
#include <vector>

#include "base/colour.hpp"
#include "gpu/changed_rows.hpp"

namespace vellora::wgc {

class ReadingColour {
 public:
  // The planes (U then V, width x height each) of a BGRA picture of `stride` bytes a row. Rows
  // outside `changed` (null: the whole picture) are taken from the planes answered before; a
  // frame that still holds those keeps them as they were.
  std::shared_ptr<const std::vector<uint8_t>> update(const uint8_t* bgra, uint32_t stride,
                                                     uint32_t width, uint32_t height,
                                                     ColourSpace space,
                                                     const std::vector<gpu::RowSpan>* changed);

 private:
  std::shared_ptr<std::vector<uint8_t>> planes_;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  ColourSpace space_ = ColourSpace::bt709;
};

// One row of the planes, from `width` BGRA pixels.
void chroma_row(const uint8_t* bgra, uint32_t width, ColourSpace space, uint8_t* u, uint8_t* v);

}  // namespace vellora::wgc
