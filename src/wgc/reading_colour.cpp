/*
 * Computes one U and one V value for each pixel from the BGRA picture and keeps both planes
 * between calls, so that only changed rows are worked out again. The planes are shared with the
 * frames sent, so they are updated in place only while nobody else holds them.
 */
#include "wgc/reading_colour.hpp"

#include <algorithm>

namespace vellora::wgc {

void chroma_row(const uint8_t* bgra, uint32_t width, ColourSpace space, uint8_t* u, uint8_t* v) {
  // Limited-range chroma in 1/65536ths, as the converters' matrices give it.
  const bool hd = space == ColourSpace::bt709;
  const int ur = hd ? -6596 : -9713, ug = hd ? -22189 : -19068, ub = 28784;
  const int vr = 28784, vg = hd ? -26145 : -24103, vb = hd ? -2639 : -4681;
  for (uint32_t x = 0; x < width; ++x) {
    const int b = bgra[4 * x], g = bgra[4 * x + 1], r = bgra[4 * x + 2];
    // Adding 32768 before the shift rounds to the nearest value. Full blue gives U = 128 + ((28784
    // * 255 + 32768) >> 16) = 240, and any grey gives 128.
    u[x] = uint8_t(std::clamp(128 + ((ur * r + ug * g + ub * b + 32768) >> 16), 0, 255));
    v[x] = uint8_t(std::clamp(128 + ((vr * r + vg * g + vb * b + 32768) >> 16), 0, 255));
  }
}

std::shared_ptr<const std::vector<uint8_t>> ReadingColour::update(
    const uint8_t* bgra, uint32_t stride, uint32_t width, uint32_t height, ColourSpace space,
    const std::vector<gpu::RowSpan>* changed) {
  const size_t plane = size_t(width) * height;
  const bool same = planes_ && width == width_ && height == height_ && space == space_;
  if (!same) {
    planes_ = std::make_shared<std::vector<uint8_t>>(2 * plane);
    // Fresh planes hold no earlier picture, so every row must be computed whatever the caller
    // listed.
    changed = nullptr;
  } else if (planes_.use_count() > 1) {
    // A frame sent before holds the planes: it keeps them, this one gets a copy to update.
    planes_ = std::make_shared<std::vector<uint8_t>>(*planes_);
  }
  width_ = width, height_ = height, space_ = space;
  uint8_t* u = planes_->data();
  uint8_t* v = u + plane;
  const auto rows = [&](uint32_t top, uint32_t bottom) {
    for (uint32_t y = top; y < std::min(bottom, height); ++y)
      chroma_row(bgra + size_t(y) * stride, width, space, u + size_t(y) * width,
                 v + size_t(y) * width);
  };
  if (changed == nullptr) {
    rows(0, height);
  } else {
    for (const gpu::RowSpan& span : *changed)
      rows(span.top, span.bottom);
  }
  return planes_;
}

}  // namespace vellora::wgc
