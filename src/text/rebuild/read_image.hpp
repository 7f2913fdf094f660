#pragma once
// The plain reading of an image: recognise it, rebuild its rows and mark what stayed unread.
#include <vector>

#include "text/ocr/engine.hpp"

namespace vellora::text {

std::vector<TextLine> read_image(ReadingEngine& engine, const GreyImage& image);

}  // namespace vellora::text
