#pragma once
// Small punctuation judged again from its ink: a full stop against a comma, a bullet against a
// hyphen and an apostrophe, the letter O against the digit zero. Only word texts change.
#include <vector>

#include "reading/types.hpp"

namespace vellora::reading {

// The boxes of the 8-connected patches of ink in a word's analysed rectangle, in image pixels,
// marks stacked over each other joined (the dot and stem of an i, the two dots of a colon), left
// to right.
std::vector<Rect> word_ink_boxes(const GreyImage& image, const TextWord& word);

// A password's mask of stars (`********`, quoted or not) that the recogniser spelt as letters is
// read as the stars it is: its glyphs all hang from the top of the line, where no letter's ink
// ends. `lines` were read from `image`, their boxes in its coordinates.
void read_star_rows(std::vector<TextLine>& lines, const GreyImage& image);

// `lines` were read from `image`, their boxes in its coordinates; star rows are read first.
void correct_marks(std::vector<TextLine>& lines, const GreyImage& image);

}  // namespace vellora::reading
