#pragma once
// Words as the screen shows them. The engine reads screen text as if it were print: it cuts a
// long token where two glyphs stand a little apart, and it sets typographic quotes and dashes
// where the screen shows the ASCII ones. Secrets are found in tokens, so a token cut in two or
// with a curly quote in it can slip past the detector; these rules undo both.
#include <optional>
#include <vector>

#include "platform/ocr/recognizer.hpp"

namespace vellora::platform::ocr {

// The line's median glyph advance from the left edges of neighbouring glyphs within its words
// (`glyph_lefts`, one list per word, in bitmap pixels); none when no word has two glyphs.
std::optional<float> median_advance(const std::vector<std::vector<float>>& glyph_lefts);

// Joins neighbouring words that stand less than half a glyph advance apart: such a gap is no
// space. Two words of letters alone (prose, perhaps with a closing , . ; ! or ?) stay apart:
// proportional fonts set narrower spaces. The joined word's box covers both.
void rejoin_split_tokens(Line& line, float advance);

// In a code-like line (one holding a character such as = ; { } [ ] < > $ / \ | _ @ # or `),
// typographic quotes and dashes become the ASCII glyphs the screen shows; an em dash stood for
// two hyphens run together.
void restore_ascii(Line& line);

}  // namespace vellora::platform::ocr
