#pragma once
// Reading order: the recogniser may cut one visual row into several lines and hand lines back in
// any order; merge_rows groups them into rows, top to bottom, each joined into words.
#include <vector>

#include "text/types.hpp"

namespace vellora::text {

std::vector<TextLine> merge_rows(const std::vector<TextLine>& lines);

}  // namespace vellora::text
