#pragma once
// A loopback relay for tests: accepts WebSocket connections (and QUIC ones, when asked), runs one
// moq-lite session per connection and forwards every announced broadcast to every other session.
// Faults can be injected: drop every connection, refuse new ones, stall (stop reading and
// writing), block UDP, or be a hostile relay on the legacy framing.
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "relay/model.hpp"
#include "relay/session.hpp"

namespace vellora::quic {
class Connection;
}

namespace vellora::transport {
class MessageChannel;
}

namespace vellora::relay::testing {

struct RelayOptions {
  std::uint16_t port = 0;  // 0: any free port
  // Subprotocols the relay accepts, in its own order of preference; a bare carriage
  // ("qmux-00", "webtransport") means the version comes from the SETUP exchange.
  std::vector<std::string> protocols{"qmux-00.moq-lite-04",
                                     "qmux-00.moq-lite-03",
                                     "webtransport.moq-lite-04",
                                     "webtransport.moq-lite-03",
                                     "qmux-00",
                                     "webtransport"};
  std::chrono::milliseconds idle_timeout{15000};
  // Also listens for QUIC on the same port number (UDP), with a self-signed certificate.
  bool quic = false;
  // The TCP port speaks TLS with the same certificate, so that one https:// URL reaches both
  // carriages.
  bool tls = false;
  // Where the certificate (PEM) and its key (the same name plus ".key") are kept: read when both
  // exist, so that a restarted relay keeps its certificate, and written otherwise. Empty: a new
  // certificate in a file of the relay's own, removed when it stops.
  std::string certificate_file;
  // Application protocols accepted over QUIC, in the relay's order of preference.
  // "h3" runs the session inside WebTransport over HTTP/3.
  std::vector<std::string> quic_protocols{"moq-lite-04", "moq-lite-03", "h3"};
  // Told the subprotocol of every session that completed its set-up ("quic.<alpn>" over QUIC,
  // "quic.h3.<protocol>" over WebTransport).
  std::function<void(const std::string&)> on_session;
  // A relay that breaks the rules on the legacy WebSocket framing instead of serving a session.
  enum class Hostile {
    none,
    // Opens 2,000 streams every 20 ms, each with a byte or two and never an end.
    stream_flood,
    // Closes every connection at once with a reason of almost a mebibyte (the most a WebSocket
    // message of the client may hold).
    long_close,
  };
  Hostile hostile = Hostile::none;
};

// Where a relay that took HTTP/3 on QUIC stops answering, before the WebTransport session is up.
enum class H3Stall {
  none,
  // Says nothing at all after the handshake.
  before_settings,
  // Sends its SETTINGS, then never answers the CONNECT request.
  before_answer,
  // Starts the answer with a HEADERS frame announced at 60,000 bytes and sends 5 of them.
  inside_answer,
};

class TestRelay {
 public:
  TestRelay(asio::any_io_executor executor, RelayOptions options = {});
  ~TestRelay();

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT/" followed by `path`; https:// with QUIC or TLS on.
  std::string url(const std::string& path = "") const;
  // With QUIC or TLS on: a PEM file with the relay's certificate (for the client's trust) and the
  // SHA-256 of the certificate in hexadecimal (what a browser pins).
  std::string ca_file() const;
  std::string certificate_hash() const;
  // While set, every datagram to the relay is dropped, as by a firewall.
  void set_udp_blocked(bool blocked);

  // Closes every open connection at once.
  void drop_all();
  // While set, upgrade requests are answered with `status` (503: busy; 401 or 403: the grant is
  // refused) and the connection closed.
  void set_refuse(bool refuse, unsigned status = 503);
  // While set, open connections neither read nor write.
  void set_stall(bool stall);
  // QUIC connections that pick HTTP/3 from now on stall at `stall`; the connection stays up.
  void set_h3_stall(H3Stall stall);
  // Stops listening and drops everything; the relay cannot be started again.
  void stop();

  std::size_t connections() const;
  // Connection attempts seen so far (refused ones included).
  std::size_t attempts() const;
  // The QUIC connections among them.
  std::size_t quic_attempts() const;
  // Versions of the sessions that completed their set-up, in order.
  const std::vector<Version>& versions() const;
  Origin& origin();

 private:
  // Everything the connections use lives here, so they may outlive the relay object.
  struct Shared;
  static async::Task<void> accept_loop(std::shared_ptr<Shared> shared);
  static async::Task<void> inner_loop(std::shared_ptr<Shared> shared);
  static async::Task<void> serve(std::shared_ptr<Shared> shared, asio::ip::tcp::socket socket);
  static async::Task<void> quic_loop(std::shared_ptr<Shared> shared);
  static async::Task<void> serve_quic(std::shared_ptr<Shared> shared,
                                      std::shared_ptr<quic::Connection> connection);
  static async::Task<void> stall_h3(std::shared_ptr<quic::Connection> connection, H3Stall stall);
  static async::Task<void> be_hostile(std::shared_ptr<Shared> shared,
                                      std::unique_ptr<transport::MessageChannel> channel);
  static async::Task<void> run_session(std::shared_ptr<Shared> shared, TransportPtr transport,
                                       std::string protocol);

  std::uint16_t port_ = 0;
  std::shared_ptr<Shared> shared_;
};

}  // namespace vellora::relay::testing
