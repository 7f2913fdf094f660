#pragma once
// Questions the secret families ask about words: how strongly a key name suggests a secret,
// whether a value given to such a key is worth hiding, and what a token looks like.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "reading/types.hpp"

namespace vellora::secrets {

// Ordered: a strong key wins over a weak one.
enum class KeyClass : uint8_t { none = 0, weak = 1, strong = 2 };

struct KeyAt {
  KeyClass key = KeyClass::none;
  // The class came from one of the words before the asked one, not from the word itself.
  bool from_before = false;
  friend bool operator==(const KeyAt&, const KeyAt&) = default;
};

KeyClass classify_key(std::string_view text);
// The class of the word at `index`, else the strongest of the up to three words before it.
KeyAt key_class_at(const reading::TextLine& words, size_t index);
// Whether a value given to a key of this class is to be hidden: never for no key, placeholders,
// references, calls, comparisons, dotted names or repeated characters.
bool is_secret_value(std::string_view value, KeyClass key);
// A mask shown in place of a value (xxxxxxxxxxxxxxxx, and ******** as the reading spells it):
// nearly all one character, or a few characters over and over.
bool is_mask(std::string_view text);

// Whether a word, however unsure the reading was of it, plainly says it holds no secret: a
// placeholder (`null`, `[hidden]`, a cursor after it), a reference (`$`, `$(`), or code, a call
// on a name (`Field(default=None)`, `login(user,`) or an opening bracket before a name
// (`(cat`, `(form.password)`).
bool reads_as_code_or_placeholder(std::string_view word);
// At least two of: ASCII digit, ASCII upper-case letter, ASCII lower-case letter, other.
bool has_mixed_classes(std::string_view text);
// A URL with a scheme, or a host name (optionally followed by a path, query or fragment).
bool looks_like_url(std::string_view text);
// Shannon entropy in bits per character over the text's ASCII characters.
double ascii_entropy(std::string_view text);

}  // namespace vellora::secrets
