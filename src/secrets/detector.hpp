#pragma once
// Finds the secrets in the recognised lines of one screen region.
#include <vector>

#include "reading/types.hpp"
#include "secrets/hit.hpp"

namespace vellora::secrets {

// For every word that holds a secret or a piece of one, the characters to hide: sorted by
// (line, word, start, end), and no two hits of one word overlap or touch. A pure function of
// its input; safe to call from several threads at once.
std::vector<SecretHit> find_secrets(const std::vector<reading::TextLine>& lines);

}  // namespace vellora::secrets
