/*
 * Turns the text of a relay URL into the parts a connection needs, throwing on whatever may not be
 * contacted. The printable form is built first, so that later errors can quote it. Scheme, host
 * and port are then checked in turn, and the target is assembled from path and query. The result
 * feeds both the WebSocket target here and the QUIC opening.
 */
#include "relay/relay_url.hpp"

#include <fmt/format.h>
#include <boost/url/parse.hpp>

#include <charconv>
#include <cstdint>
#include <string_view>

#include "base/error.hpp"
#include "platform/http/address.hpp"

namespace vellora::relay {

std::string shown_url(const std::string& url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed)
    return "(invalid URL)";
  // User info is left out as well, since only the host part of the authority is copied.
  std::string out = std::string(parsed->scheme()) + "://" + std::string(parsed->encoded_host());
  if (parsed->has_port())
    out += ":" + std::string(parsed->port());
  out += std::string(parsed->encoded_path());
  return out;
}

RelayUrl parse_relay_url(const std::string& url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed)
    throw Error("the relay URL is not a valid URL");
  RelayUrl out;
  out.shown = shown_url(url);
  std::string scheme(parsed->scheme());
  // Schemes are case-insensitive, so `WSS` must compare equal to `wss` below.
  for (auto& c : scheme)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme == "wss")
    scheme = "https";
  if (scheme == "ws")
    scheme = "http";
  if (scheme != "https" && scheme != "http") {
    throw Error(fmt::format("unsupported relay URL scheme in {}", out.shown));
  }
  out.scheme = scheme;
  out.host = std::string(parsed->encoded_host());
  // The host as written must be the host connected to: a parser that stops early inside a name
  // ("127.0.0.1.example.org") would otherwise judge one host and reach another.
  if (platform::http::host_of(url) != std::optional<std::string_view>(out.host))
    throw Error("the relay URL is not a valid URL");
  if (out.host.empty())
    throw Error(fmt::format("the relay URL {} has no host", out.shown));
  if (scheme == "http" && !platform::http::is_loopback_host(out.host)) {
    throw Error(
        fmt::format("refusing clear-text relay URL {}: http is only for this computer", out.shown));
  }
  out.port = scheme == "https" ? "443" : "80";
  if (parsed->has_port() && !parsed->port().empty()) {
    // The URL grammar takes any run of digits; a port is a number from 1 to 65535.
    const std::string_view port = parsed->port();
    std::uint32_t number = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
    // Overflow shows in `ec`, and a partly read port in `end`. Writing the number back drops
    // leading zeros: `00443` becomes `443`.
    if (ec != std::errc() || end != port.data() + port.size() || number == 0 || number > 65535)
      throw Error("the relay URL is not a valid URL");
    out.port = std::to_string(number);
  }
  out.target = std::string(parsed->encoded_path());
  if (out.target.empty())
    out.target = "/";
  if (parsed->has_query())
    out.target += "?" + std::string(parsed->encoded_query());
  // Brackets go last, as the checks above use the host as written; `[::1]` is stored as `::1`.
  if (out.host.size() >= 2 && out.host.front() == '[') {
    out.host = out.host.substr(1, out.host.size() - 2);
  }
  return out;
}

transport::WebSocketTarget websocket_target(const RelayUrl& url) {
  return transport::WebSocketTarget{
      .tls = url.scheme == "https", .host = url.host, .port = url.port, .target = url.target};
}

}  // namespace vellora::relay
