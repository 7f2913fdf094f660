#pragma once
// Reading order: the recogniser may cut one visual row into several lines and hand lines back in
// any order; merge_rows groups them into rows, top to bottom, each joined into words.
#include <vector>

#include "reading/types.hpp"

namespace vellora::reading {

std::vector<TextLine> merge_rows(const std::vector<TextLine>& lines);

}  // namespace vellora::reading
