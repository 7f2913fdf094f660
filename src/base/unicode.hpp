#pragma once
// Unicode text helpers. Inputs are UTF-8; results are valid UTF-8. Every reading of UTF-8 in the
// program goes through here, so that all of it repairs broken text alike: each maximal
// ill-formed subpart becomes one U+FFFD, as browsers' decoders do ("a\xE2\x82b" is "a\uFFFDb",
// "\xC0\xAF" is two of them).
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

// Valid text is returned unchanged; each maximal ill-formed subpart becomes U+FFFD.
std::string sanitize_utf8(std::string_view text);

// A peer sends what it likes; what of it reaches a log line or an error stays short.
inline constexpr std::size_t kPeerTextLimit = 300;

// Text that a peer sent (a close reason, a name, a token), fit to be shown: valid UTF-8 as
// sanitize_utf8 makes it, and when it holds more than `limit` scalar values, its first `limit`
// followed by "… ({n} bytes in all)". Reads no further than the cut.
std::string peer_text(std::string_view text, std::size_t limit = kPeerTextLimit);

// The scalar value at byte `pos` of `text`, which must be before its end, advancing `pos` past
// it; U+FFFD for an ill-formed subpart, which `pos` then skips whole.
char32_t next_scalar(std::string_view text, std::size_t& pos);

// Appends `c` encoded; a surrogate or a value past U+10FFFF is appended as U+FFFD.
void append_utf8(std::string& out, char32_t c);

// The text's scalar values, decoded as next_scalar does, and back.
std::u32string to_scalars(std::string_view text);
std::string to_utf8(std::u32string_view scalars);

// UTF-16 to UTF-8 with every unpaired surrogate replaced by U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);

}  // namespace vellora::unicode
