#pragma once
// WebSocket carriage of the relay connection (Boost.Beast): the client dial with TLS certificate
// verification, and the server side used by the loopback test relay.
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "carriage/transport/mux.hpp"

namespace vellora::transport {

// The relay turned the grant down (an upgrade answered 401 or 403): trying again cannot help.
class RelayRefused : public Error {
 public:
  explicit RelayRefused(const Error& error) : Error(error.links()) {}
};

struct WebSocketTarget {
  bool tls = false;
  std::string host;
  std::string port;
  std::string target;  // path and query, at least "/"
};

struct DialOptions {
  // Offered in Sec-WebSocket-Protocol, in order of preference.
  std::vector<std::string> protocols;
  // Extra trust anchors (PEM file) besides the system store; tests only.
  std::string ca_file;
  std::chrono::milliseconds handshake_timeout{10000};
  // A connection that receives nothing for this long is dropped; pings keep a quiet one alive.
  std::chrono::milliseconds idle_timeout{15000};
};

// Connects and performs the upgrade; the channel reports the subprotocol the server chose.
async::Task<std::unique_ptr<MessageChannel>> dial_websocket(WebSocketTarget target,
                                                            DialOptions options);

struct AcceptOptions {
  // Picks one of the offered subprotocols; nullopt refuses the upgrade.
  std::function<std::optional<std::string>(const std::vector<std::string>&)> choose_protocol;
  // The HTTP status of a refused upgrade.
  unsigned refusal_status = 503;
  std::chrono::milliseconds idle_timeout{15000};
};

struct AcceptedWebSocket {
  std::unique_ptr<MessageChannel> channel;
  std::string target;    // request path and query
  std::string protocol;  // the chosen subprotocol, as sent
};

// Reads the upgrade request on an accepted TCP socket and answers it.
async::Task<AcceptedWebSocket> accept_websocket(asio::ip::tcp::socket socket,
                                                AcceptOptions options);

// Splits "webtransport.moq-lite-04" / "qmux-00.moq-lite-04" / "webtransport" into the carriage
// and the application protocol.
struct SubprotocolParts {
  std::string carriage;  // "webtransport", "qmux-00", ...
  std::string application;
};
SubprotocolParts split_subprotocol(const std::string& subprotocol);

}  // namespace vellora::transport
