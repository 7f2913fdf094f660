#pragma once
// A piece of a token whose rest lies under another window. Nothing beside it says what it is (its
// key name may be hidden too) and it is shorter than any whole token, so it is judged by how
// random it looks, together with the fragments recognition split it into.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "reading/types.hpp"
#include "secrets/hit.hpp"

namespace vellora::secrets {

// Which side of the word the covering window's edge lies on.
enum class CutSide { left, right };

// Whether `text` (one piece, fragments joined without spaces) looks like part of a random token:
// at least eight characters of a token's alphabet, both cases, and letters, cases and digits
// changing too often for a word or an identifier.
bool looks_like_token_piece(std::string_view text);

// The hits for word `word` of `words` (line `line`), cut by a window's edge on `side`, and for
// the fragments next to it away from the edge while they keep to a token's alphabet, when the
// piece they make looks like part of a random token; empty otherwise. The piece is made of the
// fragments recognition split without a space between them: `glued[i]` says whether words i and
// i + 1 are (where it says nothing, words closer than half a character are); once it is a secret,
// the further fragments go with it whatever the gap.
std::vector<SecretHit> find_cut_token(const reading::TextLine& words, uint64_t line, size_t word,
                                      CutSide side, const std::vector<bool>& glued = {});

}  // namespace vellora::secrets
