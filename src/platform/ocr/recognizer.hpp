#pragma once
// The platform text recogniser that the reading workers drive: hand it an 8-bit grey bitmap, get
// back its lines of words with their boxes in bitmap pixels. One recogniser belongs to one thread;
// it is created, used and released there. The program picks the implementation (Tesseract) where
// it is put together.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/rect.hpp"

namespace vellora::platform::ocr {

// A word's box as the recogniser reports it, in pixels of the bitmap it was given; fractional,
// and not always sane (negative, huge or not a number).
using WordBox = BasicRect<float>;

struct Word {
  std::string text;  // valid UTF-8
  WordBox box;
  // How sure the recogniser is of the word's text, 0 to 100; 100 where it does not say.
  float confidence = 100;
};

struct Line {
  std::vector<Word> words;
};

class Recognizer {
 public:
  virtual ~Recognizer() = default;

  // The largest width and height the recogniser accepts.
  virtual uint32_t max_image_dimension() const = 0;
  // The language it reads, as a tag such as "en-US".
  virtual std::string language_tag() const = 0;
  // Reads a Gray8 bitmap of width x height bytes, rows back to back. Throws vellora::Error.
  virtual std::vector<Line> recognize(const uint8_t* pixels, uint32_t width, uint32_t height) = 0;
};

// Opens a recogniser for the user's languages on the calling thread; null when none of them can
// be read. Throws vellora::Error.
using OpenRecognizer = std::function<std::unique_ptr<Recognizer>()>;

}  // namespace vellora::platform::ocr
