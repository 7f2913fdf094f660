#pragma once
// Small punctuation judged again from its ink: a full stop against a comma, a bullet against a
// hyphen and an apostrophe, the letter O against the digit zero. Only word texts change.
#include <vector>

#include "text/types.hpp"

namespace vellora::text {

// An 8-connected patch of ink, inclusive edges, in image pixels.
struct InkBox {
  uint32_t left = 0, top = 0, right = 0, bottom = 0;
  uint32_t width() const { return right - left + 1; }
  uint32_t height() const { return bottom - top + 1; }
  friend bool operator==(const InkBox&, const InkBox&) = default;
};

// The ink boxes of a word's analysed rectangle, marks stacked over each other joined (the dot and
// stem of an i, the two dots of a colon), left to right.
std::vector<InkBox> word_ink_boxes(const GreyImage& image, const TextWord& word);

// `lines` were read from `image`, their boxes in its coordinates.
void correct_marks(std::vector<TextLine>& lines, const GreyImage& image);

}  // namespace vellora::text
