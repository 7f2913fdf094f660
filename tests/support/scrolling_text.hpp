#pragma once
// Desktop-like test content: dark text on a light page that scrolls, in I420 as the capture
// delivers it. The page is drawn once; every picture is a window onto it a few rows further.
#include <cstdint>
#include <cstring>
#include <vector>

namespace vellora::testing {

class ScrollingText {
 public:
  ScrollingText(uint32_t width, uint32_t height, uint32_t rows_per_picture = 4)
      : width_(width), height_(height), step_(rows_per_picture), page_rows_(height * 4) {
    page_.assign(static_cast<std::size_t>(width_) * page_rows_, 235);
    uint32_t seed = 12345;
    auto next = [&seed] {
      seed = seed * 1103515245u + 12345u;
      return seed >> 16;
    };
    // Lines of 18 rows: glyphs 7 wide and 11 high in a 9-pixel advance, words of 2 to 9 glyphs.
    for (uint32_t line = 0; line + 18 <= page_rows_; line += 18) {
      uint32_t x = 8 + (next() % 4) * 16;  // indentation
      const uint32_t end = width_ - 8 - (next() % (width_ / 3));
      while (x + 9 < end) {
        const uint32_t glyphs = 2 + next() % 8;
        for (uint32_t g = 0; g < glyphs && x + 9 < end; ++g, x += 9) {
          const uint32_t shape = next();
          for (uint32_t r = 0; r < 11; ++r) {
            for (uint32_t c = 0; c < 7; ++c) {
              // Strokes: a few columns and rows of the cell, chosen by the glyph's shape bits.
              const bool ink = ((shape >> (c % 5)) & 1) != 0 ? (c % 3 == 0) : (r % 5 == 0);
              if (ink) {
                page_[static_cast<std::size_t>(line + 4 + r) * width_ + x + c] = 30;
              }
            }
          }
        }
        x += 9;  // space
      }
    }
  }

  // Picture `index` in I420, chroma neutral grey.
  std::vector<uint8_t> picture(uint32_t index) const {
    std::vector<uint8_t> out(static_cast<std::size_t>(width_) * height_ * 3 / 2, 128);
    const uint32_t top = (index * step_) % page_rows_;
    for (uint32_t row = 0; row < height_; ++row) {
      const uint32_t src = (top + row) % page_rows_;
      std::memcpy(out.data() + static_cast<std::size_t>(row) * width_,
                  page_.data() + static_cast<std::size_t>(src) * width_, width_);
    }
    return out;
  }

 private:
  uint32_t width_;
  uint32_t height_;
  uint32_t step_;
  uint32_t page_rows_;
  std::vector<uint8_t> page_;
};

}  // namespace vellora::testing
