#pragma once
// The pixel and text records that reading and redaction share: recognised words and lines, and
// 8-bit luma images (their rectangles are base/rect.hpp's Rect).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/rect.hpp"

namespace vellora::reading {

// One recognised word: its characters (UTF-8) and its box in pixels of the image it was read
// from.
struct TextWord {
  std::string text;
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t w = 0;
  uint32_t h = 0;
  // How sure the recogniser is of `text`, 0 to 100; 100 where it does not say.
  float confidence = 100;
  friend bool operator==(const TextWord&, const TextWord&) = default;
};

// The words of one line.
using TextLine = std::vector<TextWord>;

// An 8-bit luma image, rows back to back (stride = width). Immutable once made and shared by
// reference among the jobs that read it.
struct GreyImage {
  std::shared_ptr<const std::vector<uint8_t>> pixels;
  uint64_t time_us = 0;  // capture time of the frame it came from; 0 for crops
  uint32_t width = 0;
  uint32_t height = 0;

  const uint8_t* data() const { return pixels ? pixels->data() : nullptr; }
  uint8_t at(uint32_t x, uint32_t y) const { return (*pixels)[size_t(y) * width + x]; }
};

}  // namespace vellora::reading
