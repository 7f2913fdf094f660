#pragma once
// The plain reading of an image: recognise it, rebuild its rows and mark what stayed unread.
#include <vector>

#include "reading/ocr/engine.hpp"

namespace vellora::reading {

std::vector<TextLine> read_image(ReadingEngine& engine, const GreyImage& image);

}  // namespace vellora::reading
