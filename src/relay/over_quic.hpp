#pragma once
// What the relay layer runs over a QUIC connection: a WebTransport session when the handshake
// chose HTTP/3, or the connection itself when its application protocol names the relay
// protocol directly.
#include <optional>
#include <string>
#include <vector>

#include "base/async/time.hpp"
#include "relay/relay_url.hpp"
#include "relay/streams.hpp"

namespace vellora::relay {

// The application protocol of a QUIC connection that carries WebTransport. Such a connection
// must offer datagrams (a max_datagram_frame_size transport parameter): both sides announce
// HTTP datagrams in their SETTINGS, which peers such as browsers require for WebTransport and
// accept only together with that parameter.
inline constexpr std::string_view kHttp3 = "h3";

// The relay protocols offered inside a WebTransport session, in order of preference; "moql"
// leaves the version to the SETUP exchange.
inline const std::vector<std::string> kSessionProtocols = {"moq-lite-04", "moq-lite-03", "moql"};

// Client side: opens the WebTransport session on the relay URL's authority and path when the
// connection speaks HTTP/3. A relay that refuses it with 401 or 403 fails with RelayRefused;
// errors never show the URL's query. `clock` times the session's wait for the relay after a close.
async::Task<TransportPtr> open_over_quic(TransportPtr quic, const RelayUrl& url,
                                         std::vector<std::string> protocols,
                                         async::Clock& clock = async::monotonic_clock());

struct QuicAcceptOptions {
  // Relay protocols this side speaks, in its own order of preference.
  std::vector<std::string> protocols = kSessionProtocols;
  // Set: every session request is answered with this status instead.
  std::optional<unsigned> refusal_status;
};

// Server side: the same from the relay's end.
async::Task<TransportPtr> accept_over_quic(TransportPtr quic, QuicAcceptOptions options);

}  // namespace vellora::relay
