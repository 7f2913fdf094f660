#pragma once
// Test fixtures drawn at test time: lines of text rendered into an 8-bit luma image with the
// system's monospace or proportional font, with the ink box of every word, so no binary image
// has to live in the repository.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "reading/types.hpp"

namespace vellora::reading::testkit {

// DejaVu Sans Mono, DejaVu Sans, and Nimbus Mono PS (a second monospace design, thinner).
enum class Font { mono, sans, nimbus_mono };

struct DrawnWord {
  std::string text;
  Rect ink;                 // the word's inked pixels
  std::vector<Rect> chars;  // each character's inked pixels (empty where it has none)
};
using DrawnLine = std::vector<DrawnWord>;

class Canvas {
 public:
  Canvas(uint32_t width, uint32_t height, uint8_t background);

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  uint8_t& at(uint32_t x, uint32_t y) { return pixels_[size_t(y) * width_ + x]; }
  const std::vector<uint8_t>& pixels() const { return pixels_; }

  void fill(const Rect& r, uint8_t level);
  // Draws `text` with its left edge at x and its baseline at `baseline`; words are split at
  // spaces. Returns the drawn words.
  DrawnLine text(Font font, uint32_t pixel_size, int x, int baseline, std::string_view text,
                 uint8_t level);
  GreyImage image() const;

 private:
  uint32_t width_, height_;
  std::vector<uint8_t> pixels_;
};

// Line spacing and ascent of a font at a size, in pixels.
struct Metrics {
  int line_height;
  int ascent;
  int advance;  // of 'M'
};
Metrics metrics(Font font, uint32_t pixel_size);

// Lines of text in one font on a plain background, 8 px margins and `leading` pixels between
// lines beyond the font's own spacing, returning the image and the drawn words of every line.
struct Page {
  GreyImage image;
  std::vector<DrawnLine> lines;
};
Page render_page(Font font, uint32_t pixel_size, const std::vector<std::string>& lines,
                 uint8_t ink = 20, uint8_t background = 245, int leading = 0,
                 uint32_t min_width = 0);

// A screen of 14 px monospace terminal text: lines of about 200 characters made of tokens picked
// at random (always the same for a seed), light on a dark background.
GreyImage terminal_screen(std::span<const char* const> tokens, uint32_t width, uint32_t height,
                          uint32_t seed = 12);

}  // namespace vellora::reading::testkit
