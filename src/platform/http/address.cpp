/*
 * Judges addresses by their text alone, without a URL library or a name lookup. may_contact()
 * combines the pieces: the scheme, the host cut out by host_of(), and, for clear text, the user
 * name and loopback checks. The functions keep no state, and malformed input gives an empty result
 * or false instead of an exception.
 */
#include "platform/http/address.hpp"

#include <array>
#include <cctype>

namespace vellora::platform::http {

namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts matter because std::tolower is undefined for negative values, which a plain char
    // above 127 can be.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// One part of a dotted IPv4 literal: 1 to 3 decimal digits without leading zero, at most 255. A
// leading zero is refused because some parsers read such a part as octal.
bool octet(std::string_view part, int& value) {
  // The limit of three digits also bounds the sum below at 999, so it can't overflow before the
  // comparison with 255.
  if (part.empty() || part.size() > 3 || (part.size() > 1 && part.front() == '0'))
    return false;
  value = 0;
  for (const char c : part) {
    if (c < '0' || c > '9')
      return false;
    value = value * 10 + (c - '0');
  }
  return value <= 255;
}

bool is_loopback_ipv4(std::string_view host) {
  std::array<int, 4> parts{};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto dot = host.find('.');
    const bool last = i + 1 == parts.size();
    // The first three parts must be followed by a dot and the fourth must not. "127.1" fails at
    // its second part, which has no dot, and "127.0.0.1.example.org" at its fourth, which has one.
    if (last != (dot == std::string_view::npos))
      return false;
    if (!octet(host.substr(0, dot), parts[i]))
      return false;
    host = last ? std::string_view() : host.substr(dot + 1);
  }
  return parts[0] == 127;
}

// The scheme of `address` in lower case, when it has one.
std::string scheme_of(std::string_view address) {
  // Takes whatever stands before the first colon without checking it: "localhost:80" yields
  // "localhost". Callers compare the result with known schemes.
  const auto colon = address.find(':');
  if (colon == std::string_view::npos)
    return {};
  std::string scheme(address.substr(0, colon));
  for (auto& c : scheme)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  return equal_ignoring_case(host, "localhost") || host == "[::1]" || is_loopback_ipv4(host);
}

bool is_clear_text(std::string_view address) {
  const auto scheme = scheme_of(address);
  return scheme == "http" || scheme == "ws";
}

std::optional<std::string_view> host_of(std::string_view address) {
  const auto colon = address.find(':');
  if (colon == std::string_view::npos || colon == 0 ||
      !std::isalpha(static_cast<unsigned char>(address.front())))
    return std::nullopt;
  for (const char c : address.substr(0, colon)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return std::nullopt;
  }
  std::string_view rest = address.substr(colon + 1);
  if (!rest.starts_with("//"))
    return std::nullopt;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  // Brackets are handled first because an IPv6 literal contains colons, which the other branch
  // would take for the start of a port.
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos)
      return std::nullopt;
    host = authority.substr(0, close + 1);
    const auto after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':')
      return std::nullopt;
    port = after.empty() ? after : after.substr(1);
  } else if (const auto sep = authority.find(':'); sep != std::string_view::npos) {
    host = authority.substr(0, sep);
    port = authority.substr(sep + 1);
  }
  // Only digits are checked, not the range, and an empty port as in "host:" passes.
  for (const char c : port) {
    if (c < '0' || c > '9')
      return std::nullopt;
  }
  if (host.empty())
    return std::nullopt;
  return host;
}

bool may_contact(std::string_view address) {
  const auto scheme = scheme_of(address);
  const auto host = host_of(address);
  if (!host)
    return false;
  // The encrypted schemes return before the loopback and user name rules, which apply to clear
  // text only.
  if (scheme == "https" || scheme == "wss")
    return true;
  if (scheme != "http" && scheme != "ws")
    return false;
  // The host exactly as written, judged by its form alone: never by what a parser made of it.
  // A user name before a clear-text host would only hide what the address is.
  return !has_userinfo(address) && is_loopback_host(*host);
}

bool has_userinfo(std::string_view address) {
  const auto start = address.find("://");
  if (start == std::string_view::npos)
    return false;
  const auto authority = address.substr(start + 3);
  return authority.substr(0, authority.find_first_of("/?#")).find('@') != std::string_view::npos;
}

std::string shown(std::string_view address) {
  // Query and fragment go first, so that a "://", '/' or '@' inside them can't mislead the
  // searches below.
  address = address.substr(0, address.find_first_of("?#"));
  const auto start = address.find("://");
  if (start == std::string_view::npos)
    return std::string(address);
  const auto host = start + 3;
  const auto path = address.find('/', host);
  const auto authority = address.substr(host, path == std::string_view::npos ? path : path - host);
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos)
    return std::string(address);
  std::string out(address.substr(0, host));
  out += address.substr(host + at + 1);
  return out;
}

}  // namespace vellora::platform::http
