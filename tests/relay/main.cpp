// moq-test-relay: runs the loopback test relay until killed. Prints "listening on PORT" once ready
// and "session over SUBPROTOCOL" for every session set up.
// Usage: moq-test-relay [--port N] [--setup-only] [--quic] [--quic-protocols LIST] [--tls]
//                       [--certificate FILE]
//   --setup-only   accept only bare "webtransport", so every client negotiates with SETUP
//   --quic         also listen for QUIC on the same port number
//   --quic-protocols  the application protocols the QUIC listener offers, comma-separated, in its
//                  order of preference ("h3" alone makes every QUIC session run inside
//                  WebTransport)
//   --tls          speak TLS on the TCP port too
//   --certificate  keep the self-signed certificate in FILE (and its key in FILE.key), so that a
//                  restarted relay has the same one
// With QUIC or TLS it prints "certificate file PATH" and "certificate hash HEX" before
// "listening on PORT".
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "base/log.hpp"
#include "relay/test_relay.hpp"

int main(int argc, char** argv) {
  vellora::log::install_once();
  vellora::relay::testing::RelayOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      options.port = static_cast<std::uint16_t>(std::stoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--setup-only") == 0) {
      options.protocols = {"webtransport"};
    } else if (std::strcmp(argv[i], "--quic") == 0) {
      options.quic = true;
    } else if (std::strcmp(argv[i], "--quic-protocols") == 0 && i + 1 < argc) {
      options.quic_protocols.clear();
      std::string_view list = argv[++i];
      while (!list.empty()) {
        const auto comma = list.find(',');
        options.quic_protocols.emplace_back(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
      }
    } else if (std::strcmp(argv[i], "--stream-flood") == 0) {
      options.hostile = vellora::relay::testing::RelayOptions::Hostile::stream_flood;
      options.protocols = {"webtransport.moq-lite-04", "webtransport.moq-lite-03"};
    } else if (std::strcmp(argv[i], "--long-close") == 0) {
      options.hostile = vellora::relay::testing::RelayOptions::Hostile::long_close;
      options.protocols = {"webtransport.moq-lite-04", "webtransport.moq-lite-03"};
    } else if (std::strcmp(argv[i], "--tls") == 0) {
      options.tls = true;
    } else if (std::strcmp(argv[i], "--certificate") == 0 && i + 1 < argc) {
      options.certificate_file = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: moq-test-relay [--port N] [--setup-only] [--quic] "
                   "[--quic-protocols LIST] [--tls] [--certificate FILE] [--stream-flood | "
                   "--long-close]\n");
      return 2;
    }
  }
  // Tells the interop test which carriage every session runs over.
  options.on_session = [](const std::string& protocol) {
    std::printf("session over %s\n", protocol.c_str());
    std::fflush(stdout);
  };
  boost::asio::io_context io;
  vellora::relay::testing::TestRelay relay(io.get_executor(), options);
  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](auto, auto) {
    relay.stop();
    io.stop();
  });
  if (options.quic || options.tls) {
    std::printf("certificate file %s\n", relay.ca_file().c_str());
    std::printf("certificate hash %s\n", relay.certificate_hash().c_str());
  }
  std::printf("listening on %u\n", relay.port());
  std::fflush(stdout);
  io.run();
  return 0;
}
