#pragma once
// The stored form of a sealed token, as the files that keep tokens at rest write it: a version
// prefix followed by the sealed bytes in base64. The sealed bytes name the token's purpose, so a
// token copied from one file into another does not open there. Files written before sealing
// existed hold the plain token without a prefix; those still read.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/protect/protector.hpp"

namespace vellora::platform::protect {

// Marks a sealed token. A value without a prefix was written without protection.
inline constexpr std::string_view kSealedPrefix = "vellora-sealed-v2:";
// Marks a token sealed before tokens named their purpose.
inline constexpr std::string_view kUnboundPrefix = "vellora-sealed-v1:";

// What a stored token is for. `reads_unbound`: a token sealed before purposes were named still
// opens as this one (only the sign-in lasts long enough to have such tokens worth keeping).
struct Purpose {
  std::string_view name;
  bool reads_unbound = false;
};
inline constexpr Purpose kSignInToken{"sign-in token", true};
inline constexpr Purpose kHostToken{"host token", false};

// Seals plain bytes; throws vellora::Error when no key can be had.
using SealBytes = std::function<std::string(std::string_view)>;
// Opens sealed bytes, or gives nullopt when they cannot be opened.
using OpenBytes = std::function<std::optional<std::string>(std::string_view)>;

// The stored form of `token`, sealed with `seal` for `purpose`.
std::string store_token(const SealBytes& seal, Purpose purpose, std::string_view token);
std::string store_token(Protector& protector, Purpose purpose, std::string_view token);

// How a stored token reads back.
struct OpenedToken {
  // The plain token, or nullopt when a sealed token cannot be opened, was sealed for another
  // purpose or is not valid base64.
  std::optional<std::string> token;
  // False for a value written without protection (taken as the plain token itself).
  bool was_sealed = false;
};
OpenedToken open_stored_token(const OpenBytes& open, Purpose purpose, std::string_view stored);
OpenedToken open_stored_token(Protector& protector, Purpose purpose, std::string_view stored);

}  // namespace vellora::platform::protect
