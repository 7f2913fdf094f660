/*
 * Parses semantic versions and orders them by precedence. Parsing peels the text from the back:
 * build metadata after the first '+', then pre-release identifiers after the first '-', and what
 * remains must be exactly three numbers. Comparison leans on what parsing refused: without leading
 * zeros, numeric identifiers can be ordered as strings, with no conversion.
 */
#include "update/version.hpp"

#include <algorithm>
#include <charconv>

namespace vellora::update {

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

std::optional<std::uint64_t> number(std::string_view s) {
  // No leading zeros, as the versioning rules say.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0'))
    return std::nullopt;
  std::uint64_t n = 0;
  // A value past 64 bits comes back as an error, so an oversized number is refused, not wrapped.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size())
    return std::nullopt;
  return n;
}

// Keeps empty parts: "1..2" gives "1", "" and "2", and an empty text gives one empty part, which
// the callers' checks then refuse. The views point into the caller's text.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos)
      return parts;
    s.remove_prefix(at + 1);
  }
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  Version v;
  // The build is cut off first because it may hold a '-' itself: in "1.2.3+a-b" the dash would
  // otherwise start a pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    const std::string_view build = text.substr(plus + 1);
    for (auto part : split(build, '.'))
      if (!identifier_chars(part))
        return std::nullopt;
    v.build = std::string(build);
    text = text.substr(0, plus);
  }
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    for (auto part : split(text.substr(dash + 1), '.')) {
      // Refuses "01" for its leading zero, while "0a" passes as a word.
      if (!identifier_chars(part) || (all_digits(part) && !number(part)))
        return std::nullopt;
      v.pre.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3)
    return std::nullopt;
  const auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch)
    return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::strong_ordering compare(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0)
    return c;
  if (auto c = a.minor <=> b.minor; c != 0)
    return c;
  if (auto c = a.patch <=> b.patch; c != 0)
    return c;
  if (a.pre.empty() || b.pre.empty())
    return b.pre.size() <=> a.pre.size();  // a release comes after any of its pre-releases
  const std::size_t n = std::min(a.pre.size(), b.pre.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& x = a.pre[i];
    const std::string& y = b.pre[i];
    const bool xn = all_digits(x), yn = all_digits(y);
    if (xn && yn) {
      if (auto c = x.size() <=> y.size(); c != 0)
        return c;  // no leading zeros, so the longer number is larger
      if (auto c = x <=> y; c != 0)
        return c;
    } else if (xn != yn) {
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x <=> y; c != 0) {
      return c;
    }
  }
  // All shared identifiers are equal here: "beta" against "beta.2" compares 1 with 2 and comes
  // first.
  return a.pre.size() <=> b.pre.size();
}

}  // namespace vellora::update
