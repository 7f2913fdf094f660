#pragma once
// The page-side object of the shell, injected at document start into each window's top frame.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellora::platform::shell {

// The script for a window labelled `label`; the label is written as a JSON string.
std::string bridge_script(std::string_view label);

// `text` as a JSON string literal; invalid UTF-8 becomes U+FFFD.
std::string json_quote(std::string_view text);

// The bytes of a byte payload as the page's script sends them (standard Base64 with padding);
// none when `text` is anything else.
std::optional<std::vector<std::uint8_t>> page_bytes(std::string_view text);

}  // namespace vellora::platform::shell
