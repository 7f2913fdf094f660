#pragma once
// One reading worker's text recogniser, and the raw reading of a grey image with it: whether to
// enlarge the image first, and the platform's words turned back into boxes of the given image.
#include <functional>
#include <memory>

#include "platform/ocr/recognizer.hpp"
#include "reading/types.hpp"

namespace vellora::reading {

// Created, used and released on one worker thread.
struct ReadingEngine {
  std::unique_ptr<platform::ocr::Recognizer> ocr;
  uint32_t max_dimension = 0;
};

inline constexpr const char* kNoLanguageText =
    "Tesseract has no text recognition for any of this user's languages";

// The engine over the recogniser `open` gives (nullptr: none for the user's languages). Throws
// vellora::Error.
ReadingEngine new_ocr_engine(const platform::ocr::OpenRecognizer& open);

// 1 or 2: small text (a quarter of the ink-row runs under 24 rows, or no ink rows at all) is
// read at twice the size when that fits the recogniser.
uint32_t reading_scale(const GreyImage& image, uint32_t max_dimension);

// The platform's lines with word boxes in pixels of `image`. Throws vellora::Error.
std::vector<TextLine> recognize(ReadingEngine& engine, const GreyImage& image);

}  // namespace vellora::reading
