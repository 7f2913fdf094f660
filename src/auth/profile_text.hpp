#pragma once
// The rules for the public name and the one-line headline a person types. Lengths count Unicode
// scalar values, not bytes.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vellora::auth {

inline constexpr std::size_t kNameLimit = 40;
inline constexpr std::size_t kHeadlineLimit = 80;

// The name without white space at either end. Throws vellora::Error "Type the name you'd like
// people to see." when nothing is left, "That name is longer than 40 characters." when too long.
std::string checked_name(std::string_view typed);

// The headline's words joined by single spaces, or nullopt when it has none. Throws
// vellora::Error "That line is longer than 80 characters." when too long.
std::optional<std::string> checked_headline(std::string_view typed);

// Every run of Unicode white space made one U+0020, none at either end.
std::string collapse_white_space(std::string_view text);

// The new address as it is sent and kept: white space trimmed, then lower-cased by the full
// Unicode mapping.
std::string normalised_email(std::string_view typed);

}  // namespace vellora::auth
