#pragma once
// What a person reads where the recogniser spelt something else. A secret misread is still a
// secret: these steps judge the words as they would look on the screen (curly quotes and dashes
// as the ASCII ones the screen shows, a provider prefix through the recogniser's usual
// confusions, a token cut into fragments, a value wrapped onto the next line, a word the
// recogniser was unsure of beside a key name).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "reading/types.hpp"
#include "secrets/hit.hpp"

namespace vellora::secrets::detail {

using NoiseHits = std::vector<SecretHit>;
using NoiseLines = std::vector<reading::TextLine>;

// The words with typographic quotes, dashes and the pound sign (read for an f) replaced by the
// ASCII character the screen shows, one character for one, so that hits index both alike.
NoiseLines as_ascii(const NoiseLines& lines);

// Provider prefixes matched through the reading's confusions (case; `_`, `-`, a dash, a space
// or nothing between their parts; 0/O, 1/l/I), anchored by the shape of the token after them.
void confused_prefix_step(const NoiseLines& lines, uint64_t line, NoiseHits& hits);

// Credential contexts whose value is hidden whatever its shape: command flags, the
// authorization and cookie headers, and a URL's password when the reading put a space in it.
void credential_context_step(const NoiseLines& lines, uint64_t line, NoiseHits& hits);

// A word the recogniser was very unsure of, next to a key name or a provider prefix.
void unsure_word_step(const NoiseLines& lines, uint64_t line, NoiseHits& hits);

// Fragments side by side that pass the bare-token tests only when put together: a random
// token the reading cut into pieces too short to pass on their own.
void fragment_run_step(const NoiseLines& lines, uint64_t line, NoiseHits& hits);

// A long random run read with a few signs the reading put for letters, wherever it stands, and
// a token of many signs the reading cut at a space.
void misread_run_step(const NoiseLines& lines, uint64_t line, NoiseHits& hits);

// Whether the word is a piece a token may have been cut into: token characters only, and not
// an ordinary word of prose or code.
bool is_token_fragment(std::string_view text);
// Whether the word is an ordinary word (letters, at most a capital first, a short length).
bool is_ordinary_word(std::string_view text);

// Whether a value's characters (its quotes and a closing mark the reading spelt as something
// else left aside) are those of a random string, with at most `most_foreign` signs the reading
// put for letters.
bool random_value(std::string_view text, size_t most_foreign = 2);
// The rest of a password the reading cut at a space: printable characters that mix classes
// (`xH#mAKchs`), never a word, a path, a call or a shell's operator or expansion.
bool password_piece(std::string_view raw);

// A hit that reaches its word's end takes in the fragments after it on the line, however wide
// the gaps, and one that starts a word takes in those before it.
void take_in_fragments(const NoiseLines& lines, NoiseHits& hits);

// A value that runs on to the next line: it has an open quote, or its line reaches the block's
// right edge while the next line starts at its left edge.
void continue_wrapped_values(const NoiseLines& lines, NoiseHits& hits);

}  // namespace vellora::secrets::detail
