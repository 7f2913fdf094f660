#pragma once
// Unicode text helpers. Inputs are UTF-8; results are valid UTF-8 (invalid sequences become
// U+FFFD, one for each maximal ill-formed subsequence).
#include <cstddef>
#include <string>
#include <string_view>

namespace vellora::unicode {

// `text` without the White_Space characters at either end (U+00A0, U+3000 and the like count).
std::string_view trim_white_space(std::string_view text);

// The full lower-case mapping, language-neutral: one character may become several
// ("İ" becomes "i" followed by U+0307), and a final capital sigma becomes "ς".
std::string to_lower_full(std::string_view text);

// The first scalar value upper-cased by the full mapping ("ß" becomes "SS"), the rest unchanged.
std::string upper_first(std::string_view text);

// Number of Unicode scalar values (an invalid sequence counts as the one U+FFFD it becomes).
std::size_t scalar_count(std::string_view text);

bool is_valid_utf8(std::string_view text);

// Valid text is returned unchanged; each invalid sequence becomes U+FFFD.
std::string sanitize_utf8(std::string_view text);

// UTF-16 to UTF-8 with every unpaired surrogate replaced by U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);

}  // namespace vellora::unicode
