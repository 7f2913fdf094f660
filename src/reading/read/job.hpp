#pragma once
// A text job: a region read for the text track, with a second try on every stretch that the
// first reading left unread, in frame coordinates.
#include <functional>
#include <vector>

#include "reading/ocr/engine.hpp"

namespace vellora::reading {

// Throws vellora::Error when the region's reading fails; a failed re-read only keeps its
// placeholder.
std::vector<TextLine> read_text_job(ReadingEngine& engine, const uint8_t* plane, uint32_t stride,
                                    const Rect& region);

// Every word of every line, in order, except placeholder words.
std::vector<std::reference_wrapper<const TextWord>> words_without_placeholder(
    const std::vector<TextLine>& lines);

}  // namespace vellora::reading
