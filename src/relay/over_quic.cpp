/*
 * Both entry points take a QUIC transport and give back what the relay session will run on. When
 * its protocol is not `kHttp3`, the same transport comes back untouched; otherwise a WebTransport
 * handshake runs over it and the resulting session is returned. The client passes its target in
 * the request, while the server decides each answer in a callback.
 */
#include "relay/over_quic.hpp"

#include <algorithm>

#include "carriage/transport/websocket.hpp"
#include "carriage/webtransport/session.hpp"

namespace vellora::relay {

async::Task<TransportPtr> open_over_quic(TransportPtr quic, const RelayUrl& url,
                                         std::vector<std::string> protocols, async::Clock& clock) {
  if (quic->protocol() != kHttp3)
    co_return quic;
  // `parse_relay_url` strips the brackets from an IPv6 literal, so a colon marks one and they go
  // back on: `::1` with port 443 gives `[::1]:443`.
  const bool ipv6 = url.host.find(':') != std::string::npos;
  webtransport::ClientOptions options{
      .authority = (ipv6 ? "[" + url.host + "]" : url.host) + ":" + url.port,
      .path = url.target,
      .protocols = std::move(protocols),
      .clock = &clock};
  try {
    co_return co_await webtransport::Session::connect(quic, std::move(options));
  } catch (const webtransport::ConnectRefused& refused) {
    if (refused.status() == 401 || refused.status() == 403)
      throw transport::RelayRefused(refused);
    throw;
  }
}

async::Task<TransportPtr> accept_over_quic(TransportPtr quic, QuicAcceptOptions options) {
  if (quic->protocol() != kHttp3)
    co_return quic;
  webtransport::ServerOptions server;
  server.answer = [options](const webtransport::ConnectRequest& request) {
    if (options.refusal_status)
      return webtransport::Answer{.status = *options.refusal_status};
    // The outer loop walks our own list, so our preference wins whatever order the peer offers.
    for (const auto& want : options.protocols) {
      if (std::find(request.protocols.begin(), request.protocols.end(), want) !=
          request.protocols.end()) {
        return webtransport::Answer{.status = 200, .protocol = want};
      }
    }
    // No protocol in common (or none offered): the session goes on, and SETUP decides.
    return webtransport::Answer{.status = 200};
  };
  co_return co_await webtransport::Session::accept(quic, std::move(server));
}

}  // namespace vellora::relay
