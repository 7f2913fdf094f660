#pragma once
// Turns the secrets found in recognised lines into masked text and the rectangles that cover
// them in the picture.
#include <string_view>
#include <vector>

#include "base/rect.hpp"
#include "reading/types.hpp"
#include "secrets/hit.hpp"

namespace vellora::redact {

// What every hidden secret becomes in text, whatever its length: eight U+2022 BULLETs.
inline constexpr std::string_view kMask = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";

// Masks every secret in `lines` in place (boxes unchanged) and returns one rectangle per hidden
// range, in hit order, computed from the unmasked words.
std::vector<Rect> mask_secrets(std::vector<reading::TextLine>& lines);

// Masks the ranges of `hits` (sorted, none overlapping another of its word) in place and returns
// one rectangle per hit, computed from the unmasked words.
std::vector<Rect> mask_hits(std::vector<reading::TextLine>& lines,
                            const std::vector<secrets::SecretHit>& hits);

// The hit's share of its word's box, taking characters as equally wide, with a margin of at
// least 2 pixels on every side, clipped at the image's top and left edges.
Rect hit_rect(const reading::TextWord& word, const secrets::SecretHit& hit);

}  // namespace vellora::redact
