#pragma once
// Relay addresses: which URLs may be contacted, how they map to a WebSocket, and how they are
// shown in errors (without query or fragment, which can carry access tokens).
#include <string>

#include "carriage/transport/websocket.hpp"

namespace vellora::relay {

struct RelayUrl {
  std::string scheme;  // "https" or "http"
  std::string host;
  std::string port;
  std::string target;  // path and query
  std::string shown;   // for logs and errors: scheme, host, port and path only
};

// Parses a relay URL. Clear-text http:// (or ws://) is accepted only for loopback hosts;
// https:// (or wss://) anywhere. Fails with a text that shows the URL without its query.
RelayUrl parse_relay_url(const std::string& url);

// The URL without query and fragment, for messages. Unparsable input gives "(invalid URL)".
std::string shown_url(const std::string& url);

transport::WebSocketTarget websocket_target(const RelayUrl& url);

}  // namespace vellora::relay
