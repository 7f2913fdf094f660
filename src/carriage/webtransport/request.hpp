#pragma once
// The messages of an HTTP/3 exchange as field lists: the extended CONNECT that opens a
// WebTransport session and its answer, a plain GET, and the checks RFC 9114 asks of what a peer
// sends. Nothing here shows a request's path in an error: it carries the relay's grant.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "carriage/webtransport/qpack.hpp"

namespace vellora::webtransport {

// The header that names the application protocols a client offers, and the one that names the
// server's choice (structured fields: a list of strings, a string).
inline constexpr std::string_view kAvailableProtocols = "wt-available-protocols";
inline constexpr std::string_view kSelectedProtocol = "wt-protocol";
// Browsers mark their CONNECT with the draft they speak and want the server to confirm it.
inline constexpr std::string_view kDraftOffer = "sec-webtransport-http3-draft02";
inline constexpr std::string_view kDraftAnswer = "sec-webtransport-http3-draft";

struct ConnectRequest {
  std::string authority;
  std::string path;  // path and query, at least "/"
  std::vector<std::string> protocols;
  std::string origin;  // empty when the request named none
};

Fields connect_request(const ConnectRequest& request);
Fields get_request(std::string_view authority, std::string_view path);
// The server's answer; `protocol` only on success.
Fields connect_response(unsigned status, const std::optional<std::string>& protocol);

// A WebTransport CONNECT as a server receives it. Fails with H3Failure (message error) when the
// fields break HTTP/3's rules or are not a WebTransport CONNECT; the text says which.
ConnectRequest parse_connect_request(const Fields& fields);

// The status of a response; fails with H3Failure (message error) when it is missing or malformed.
unsigned response_status(const Fields& fields);

// Checks the rules every message's fields follow: names in lower case, pseudo-fields first and
// never repeated, no connection-specific fields.
void check_fields(const Fields& fields);

// Structured-field strings and lists of them (RFC 8941); tokens are taken as strings, and
// parameters are skipped.
std::string sf_string(std::string_view text);
std::vector<std::string> parse_sf_list(std::string_view text);
std::optional<std::string> parse_sf_item(std::string_view text);

}  // namespace vellora::webtransport
