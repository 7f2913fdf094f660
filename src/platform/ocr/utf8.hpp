#pragma once
// UTF-8 at the recogniser's boundary: text from outside is decoded leniently, every invalid
// sequence becoming U+FFFD, so nothing past this point sees broken UTF-8.
#include <string>
#include <string_view>

namespace vellora::platform::ocr {

// Decodes one scalar value at `pos` and advances it; invalid or truncated sequences, surrogates
// and overlong forms give U+FFFD and consume one byte.
char32_t next_scalar(std::string_view s, size_t& pos);
void append_utf8(std::string& out, char32_t c);
std::string to_valid_utf8(std::string_view s);

}  // namespace vellora::platform::ocr
