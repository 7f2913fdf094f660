#pragma once
// Release versions as the update feed and the build write them: semantic versions
// ("1.2.3", "1.2.3-beta.2", "1.2.3+build.5"), compared by their precedence.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellora::update {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  // Dot-separated pre-release identifiers; empty for a release.
  std::vector<std::string> pre;
  // Build metadata takes no part in the order.
  std::string build;
};

// None when `text` is not a semantic version.
std::optional<Version> parse_version(std::string_view text);

// The precedence order: releases after their pre-releases, identifiers compared numerically
// when both are numbers, numbers before words, a shorter list first when it is a prefix.
std::strong_ordering compare(const Version& a, const Version& b);

inline bool newer(const Version& candidate, const Version& current) {
  return compare(candidate, current) > 0;
}

}  // namespace vellora::update
