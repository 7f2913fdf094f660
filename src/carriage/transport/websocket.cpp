// The only translation unit that includes Beast and the TLS stream: they are slow to compile.
#include "carriage/transport/websocket.hpp"

#include <fmt/format.h>
#include <boost/algorithm/string.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "base/error.hpp"
#include "base/unicode.hpp"
#include "carriage/transport/tcp_stats.hpp"

namespace vellora::transport {
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

// Turns the comma-separated Sec-WebSocket-Protocol value into a list, in the client's order. Blank
// entries are dropped, so "a, ,b" gives {"a", "b"} and a request without the header gives an empty
// list.
std::vector<std::string> split_protocols(std::string_view header) {
  std::vector<std::string> out;
  std::vector<std::string> parts;
  boost::split(parts, header, boost::is_any_of(","));
  for (auto& p : parts) {
    boost::trim(p);
    if (!p.empty())
      out.push_back(p);
  }
  return out;
}

std::string system_text(const boost::system::error_code& ec) {
  return ec.message();
}

// One channel for both plain and TLS connections. It takes over a stream whose upgrade is already
// complete; `get_lowest_layer` reaches the TCP stream in either case, so closing and statistics
// need no separate versions.
template <typename WsStream>
class WebSocketChannel : public MessageChannel {
 public:
  WebSocketChannel(std::unique_ptr<WsStream> ws, std::string protocol)
      : ws_(std::move(ws)), protocol_(std::move(protocol)) {
    ws_->binary(true);
    // A message may have at most 1 << 20 = 1,048,576 bytes. A longer one fails the read, which
    // `receive` reports as a lost connection.
    ws_->read_message_max(1 << 20);
  }
  ~WebSocketChannel() override { close(); }

  // Each call waits for one whole message, however many WebSocket frames it came in. The flat
  // buffer keeps it in one contiguous block, so a single pointer range copies it out.
  async::Task<Bytes> receive() override {
    beast::flat_buffer buffer;
    boost::system::error_code ec;
    // `redirect_error` puts the failure into `ec` instead of throwing Boost's own exception, so
    // callers see only `Error` with a readable text.
    co_await ws_->async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (ec == websocket::error::closed)
        throw Error("the relay closed the connection");
      throw Error(fmt::format("connection lost: {}", system_text(ec)));
    }
    auto data = buffer.cdata();
    const auto* p = static_cast<const std::uint8_t*>(data.data());
    co_return Bytes(p, p + data.size());
  }

  // `message` is taken by value because `asio::buffer` only points at its bytes: the coroutine
  // frame has to own them until the write completes. Beast allows one outstanding write per
  // stream, so a caller must await one send before starting the next.
  async::Task<void> send(Bytes message) override {
    boost::system::error_code ec;
    co_await ws_->async_write(asio::buffer(message), asio::redirect_error(asio::use_awaitable, ec));
    if (ec)
      throw Error(fmt::format("connection lost: {}", system_text(ec)));
  }

  // Ends the TCP connection directly, without a WebSocket close handshake, so it never waits for
  // the peer; a pending read or write completes with an error. The open check lets the destructor
  // call it again after an explicit close. Errors go into `ec` and are dropped: shutdown fails if
  // the peer has already gone, and the socket must still be closed.
  void close() override {
    boost::system::error_code ec;
    auto& socket = beast::get_lowest_layer(*ws_).socket();
    if (socket.is_open()) {
      socket.shutdown(tcp::socket::shutdown_both, ec);
      socket.close(ec);
    }
  }

  std::string protocol() const override { return protocol_; }

  // Asks the kernel afresh at each call. A figure the kernel did not give stays empty rather than
  // becoming zero, and a closed socket reports nothing at all.
  TransportStats stats() const override {
    auto& socket = beast::get_lowest_layer(*ws_).socket();
    if (!socket.is_open())
      return {};
    TcpFigures tcp = read_tcp_figures(const_cast<tcp::socket&>(socket).native_handle());
    TransportStats out;
    if (tcp.rtt_us)
      out.rtt = std::chrono::microseconds(*tcp.rtt_us);
    out.send_bps = tcp.delivery_bps;
    out.packets_sent = tcp.segments_sent;
    // TCP reports no losses as such, so retransmitted segments stand for them; a segment that is
    // sent again twice counts twice.
    out.packets_lost = tcp.segments_retransmitted;
    out.bandwidth_bps = tcp.window_bps;
    return out;
  }

 private:
  std::unique_ptr<WsStream> ws_;
  std::string protocol_;
};

// Has to run before `handshake`, since the upgrade is timed by the `handshake_timeout` set here.
// With `keep_alive_pings`, Beast pings a silent peer after half of `idle_timeout` (7.5 s of the
// default 15 s), so a quiet but living connection gets traffic before it would be dropped.
template <typename WsStream>
void set_client_options(WsStream& ws, const DialOptions& options) {
  websocket::stream_base::timeout timeout{};
  timeout.handshake_timeout = options.handshake_timeout;
  timeout.idle_timeout = options.idle_timeout;
  timeout.keep_alive_pings = true;
  ws.set_option(timeout);
}

// Performs the upgrade on a connected stream and answers the subprotocol the relay chose, or an
// empty string if it named none. Every failure leaves as an exception.
template <typename WsStream>
async::Task<std::string> handshake(WsStream& ws, const WebSocketTarget& target,
                                   const DialOptions& options) {
  const std::string offered = boost::join(options.protocols, ", ");
  // The stream stores this decorator, so it captures its own copy of `offered` rather than a
  // reference into this coroutine's frame.
  ws.set_option(websocket::stream_base::decorator([offered](websocket::request_type& req) {
    if (!offered.empty())
      req.set(http::field::sec_websocket_protocol, offered);
    req.set(http::field::user_agent, "vellora");
  }));
  websocket::response_type response;
  boost::system::error_code ec;
  // An IPv6 literal needs brackets in the Host header, or its colons would run into the port:
  // "::1" with port 4443 becomes "[::1]:4443". The scheme's default port, 443 with TLS or 80
  // without, is left out.
  std::string host =
      target.host.find(':') != std::string::npos ? "[" + target.host + "]" : target.host;
  if (!((target.tls && target.port == "443") || (!target.tls && target.port == "80"))) {
    host += ":" + target.port;
  }
  co_await ws.async_handshake(response, host, target.target,
                              asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    // Only a declined upgrade comes with an answer of the relay's; on any other failure the
    // response holds nothing the relay said.
    if (ec == websocket::error::upgrade_declined) {
      const auto answered = fmt::format("{} {}", response.result_int(),
                                        unicode::peer_text(std::string(response.reason())));
      // These two statuses get a type of their own so that a caller can tell a refused grant from
      // failures worth another attempt; any other status is a plain `Error`.
      if (response.result() == http::status::unauthorized ||
          response.result() == http::status::forbidden) {
        throw RelayRefused(Error(fmt::format("the relay refused the grant ({})", answered)));
      }
      throw Error(fmt::format("the relay refused the WebSocket upgrade ({})", answered));
    }
    if (ec == beast::error::timeout)
      throw Error("the relay did not answer the upgrade in time");
    throw Error(fmt::format("WebSocket upgrade failed: {}", system_text(ec)));
  }
  std::string chosen(response[http::field::sec_websocket_protocol]);
  // A relay may choose nothing, but not something this side never offered: the session would then
  // speak a protocol the caller did not ask for. The comparison is exact, including case.
  if (!chosen.empty() && std::find(options.protocols.begin(), options.protocols.end(), chosen) ==
                             options.protocols.end()) {
    throw Error(fmt::format("the relay chose a subprotocol that was not offered: {}",
                            unicode::peer_text(chosen)));
  }
  co_return chosen;
}

}  // namespace

SubprotocolParts split_subprotocol(const std::string& subprotocol) {
  for (const char* carriage : {"webtransport", "qmux-00", "qmux-01", "qmux-02"}) {
    const std::string c = carriage;
    if (subprotocol == c)
      return {c, ""};
    // The dot is part of the match, so "qmux-001" is not taken for "qmux-00". At least one
    // character must follow it: "qmux-00." matches no carriage and falls through to the legacy
    // framing with the whole string as its application protocol.
    if (subprotocol.size() > c.size() + 1 && subprotocol.compare(0, c.size() + 1, c + ".") == 0) {
      return {c, subprotocol.substr(c.size() + 1)};
    }
  }
  // No carriage prefix: the legacy framing with an application protocol.
  return {"webtransport", subprotocol};
}

// Resolves, connects, adds TLS if asked, then upgrades; a channel exists only once all of it has
// succeeded. The arguments are taken by value because the coroutine uses them across its waits,
// when a caller's temporaries may be gone.
async::Task<std::unique_ptr<MessageChannel>> dial_websocket(WebSocketTarget target,
                                                            DialOptions options) {
  auto executor = co_await asio::this_coro::executor;
  tcp::resolver resolver(executor);
  boost::system::error_code ec;
  auto endpoints = co_await resolver.async_resolve(target.host, target.port,
                                                   asio::redirect_error(asio::use_awaitable, ec));
  if (ec)
    throw Error(fmt::format("couldn't resolve the relay host: {}", system_text(ec)));

  if (!target.tls) {
    using Ws = websocket::stream<beast::tcp_stream>;
    auto ws = std::make_unique<Ws>(executor);
    beast::get_lowest_layer(*ws).expires_after(options.handshake_timeout);
    co_await beast::get_lowest_layer(*ws).async_connect(
        endpoints, asio::redirect_error(asio::use_awaitable, ec));
    if (ec)
      throw Error(fmt::format("couldn't connect to the relay: {}", system_text(ec)));
    beast::get_lowest_layer(*ws).socket().set_option(tcp::no_delay(true));
    // The TCP stream's deadline was for connecting only. From here the WebSocket layer keeps its
    // own timers, and a deadline left running would cut a healthy connection.
    beast::get_lowest_layer(*ws).expires_never();
    set_client_options(*ws, options);
    std::string chosen = co_await handshake(*ws, target, options);
    co_return std::make_unique<WebSocketChannel<Ws>>(std::move(ws), chosen);
  }

  // The context ends with this coroutine while the stream lives on. That works because the OpenSSL
  // session created from it holds its own reference to the underlying context.
  ssl::context ctx(ssl::context::tls_client);
  ctx.set_default_verify_paths();
  if (!options.ca_file.empty())
    ctx.load_verify_file(options.ca_file);
  ctx.set_verify_mode(ssl::verify_peer);
  using Ws = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;
  auto ws = std::make_unique<Ws>(executor, ctx);
  // Sends the host name in the TLS hello (SNI), by which a server with several certificates picks
  // the right one; it must be set before the handshake.
  if (!SSL_set_tlsext_host_name(ws->next_layer().native_handle(), target.host.c_str())) {
    throw Error("couldn't set the TLS server name");
  }
  // `verify_peer` alone accepts any certificate with a trusted chain, whichever host it was issued
  // for. This callback also requires it to match the host that was dialled.
  ws->next_layer().set_verify_callback(ssl::host_name_verification(target.host));
  // One deadline covers both the TCP connect and the TLS handshake, as it is not renewed between
  // them: with the default 10 s, a connect that takes 7 s leaves 3 s for TLS.
  beast::get_lowest_layer(*ws).expires_after(options.handshake_timeout);
  co_await beast::get_lowest_layer(*ws).async_connect(
      endpoints, asio::redirect_error(asio::use_awaitable, ec));
  if (ec)
    throw Error(fmt::format("couldn't connect to the relay: {}", system_text(ec)));
  beast::get_lowest_layer(*ws).socket().set_option(tcp::no_delay(true));
  co_await ws->next_layer().async_handshake(ssl::stream_base::client,
                                            asio::redirect_error(asio::use_awaitable, ec));
  if (ec)
    throw Error(fmt::format("TLS handshake with the relay failed: {}", system_text(ec)));
  beast::get_lowest_layer(*ws).expires_never();
  set_client_options(*ws, options);
  std::string chosen = co_await handshake(*ws, target, options);
  co_return std::make_unique<WebSocketChannel<Ws>>(std::move(ws), chosen);
}

async::Task<AcceptedWebSocket> accept_websocket(tcp::socket socket, AcceptOptions options) {
  using Ws = websocket::stream<beast::tcp_stream>;
  beast::tcp_stream stream(std::move(socket));
  stream.socket().set_option(tcp::no_delay(true));
  stream.expires_after(std::chrono::seconds(10));
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  boost::system::error_code ec;
  // The request is read as plain HTTP first, so that `choose_protocol` can see the offer before
  // anything is answered. `async_accept` is later given this parsed request instead of reading one
  // itself.
  co_await http::async_read(stream, buffer, request, asio::redirect_error(asio::use_awaitable, ec));
  if (ec)
    throw Error(fmt::format("couldn't read the upgrade request: {}", system_text(ec)));
  if (!websocket::is_upgrade(request))
    throw Error("not a WebSocket upgrade");
  auto offered = split_protocols(request[http::field::sec_websocket_protocol]);
  std::optional<std::string> chosen;
  if (options.choose_protocol)
    chosen = options.choose_protocol(offered);
  // Only nullopt refuses, and so does a missing `choose_protocol`. An empty string accepts the
  // upgrade, and the answer then carries no Sec-WebSocket-Protocol header.
  if (!chosen) {
    http::response<http::string_body> refusal{static_cast<http::status>(options.refusal_status),
                                              request.version()};
    refusal.set(http::field::content_type, "text/plain");
    refusal.body() = "no acceptable subprotocol\n";
    refusal.prepare_payload();
    // Whether the refusal reached the client does not matter: `ec` is not looked at, and the
    // caller gets the same error either way.
    co_await http::async_write(stream, refusal, asio::redirect_error(asio::use_awaitable, ec));
    throw Error("upgrade refused");
  }
  // Lifts the 10 s limit on reading the request before the WebSocket layer takes the stream over
  // with its own timeouts.
  stream.expires_never();
  auto ws = std::make_unique<Ws>(std::move(stream));
  websocket::stream_base::timeout timeout{};
  timeout.handshake_timeout = std::chrono::seconds(10);
  timeout.idle_timeout = options.idle_timeout;
  timeout.keep_alive_pings = true;
  ws->set_option(timeout);
  const std::string protocol = *chosen;
  ws->set_option(websocket::stream_base::decorator([protocol](websocket::response_type& res) {
    if (!protocol.empty())
      res.set(http::field::sec_websocket_protocol, protocol);
  }));
  co_await ws->async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
  if (ec)
    throw Error(fmt::format("WebSocket accept failed: {}", system_text(ec)));
  AcceptedWebSocket out;
  out.target = std::string(request.target());
  out.protocol = protocol;
  out.channel = std::make_unique<WebSocketChannel<Ws>>(std::move(ws), protocol);
  co_return out;
}

}  // namespace vellora::transport
