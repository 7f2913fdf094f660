#pragma once
// A range of characters of one recognised word that must not be shown.
#include <compare>
#include <cstdint>

namespace vellora::secrets {

// Indexes count Unicode scalar values of the word's untrimmed text; `end` is exclusive. A
// whole-word hit runs from 0 to the word's character count.
struct SecretHit {
  uint64_t line = 0;
  uint64_t word = 0;
  uint64_t start = 0;
  uint64_t end = 0;
  friend auto operator<=>(const SecretHit&, const SecretHit&) = default;
};

}  // namespace vellora::secrets
