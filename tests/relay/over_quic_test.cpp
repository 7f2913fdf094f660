// The relay layer over a QUIC connection: WebTransport when the connection speaks HTTP/3, the
// connection itself when its application protocol is the relay protocol's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/error.hpp"
#include "carriage/transport/websocket.hpp"
#include "harness.hpp"
#include "relay/over_quic.hpp"
#include "relay/session.hpp"

namespace vellora::relay {
namespace {

using testing::IoHarness;
using OverQuic = IoHarness;

// Joins two QUIC connections in one process and checks which transport and protocol version the
// two ends of a relay session settle on. The accepting end runs as a spawned task: it takes the
// connection, accepts the session, reports its version through a pointer and then serves the
// session until it ends. The test body plays the connecting end at the same time. Where that task
// is used, the test waits for the connection to close on the accepting side before its coroutine
// finishes, because the pointer refers to one of the coroutine's locals.
async::Task<void> accept_session(TransportPtr quic, QuicAcceptOptions options, Version* version) {
  auto transport = co_await accept_over_quic(quic, std::move(options));
  SessionOptions session;
  auto accepted = co_await Session::accept(transport, std::move(session));
  *version = accepted->version();
  co_await accepted->run();
}

TEST_F(OverQuic, HttpThreeCarriesTheRelayProtocolInAWebTransportSession) {
  struct Case {
    std::vector<std::string> relay_speaks;
    std::string chosen;
    Version version;
  };
  // The client offers the same list in each case, so the relay's list decides: moq-lite-04 is in
  // both lists of the first case, yet moq-lite-03 wins because the relay names it first.
  const std::vector<Case> cases = {
      {{"moq-lite-03", "moq-lite-04"}, "moq-lite-03", Version::lite03},
      {kSessionProtocols, "moq-lite-04", Version::lite04},
      // Nothing in common: the session opens without a protocol and SETUP picks the version.
      {{"moq-lite-99"}, "", Version::lite02},
  };
  for (const auto& c : cases) {
    auto [client_quic, server_quic] = testing::mux_pair(io.get_executor(), "h3");
    run([&, cq = client_quic, sq = server_quic]() -> async::Task<void> {
      Version relay_version{};
      QuicAcceptOptions relay{.protocols = c.relay_speaks};
      auto here = co_await asio::this_coro::executor;
      // Opening waits for the relay's answer, so the accepting end has to run beside this
      // coroutine; awaited in line, it would block before the client had sent anything.
      async::spawn(here, accept_session(sq, relay, &relay_version));
      const RelayUrl url = parse_relay_url("https://relay.test:4443/room/1?jwt=secret");
      std::vector<std::string> offered = kSessionProtocols;
      auto transport = co_await open_over_quic(cq, url, offered);
      EXPECT_NE(transport, cq);
      EXPECT_EQ(transport->protocol(), c.chosen);
      SessionOptions options;
      auto session = co_await Session::connect(transport, std::move(options));
      EXPECT_EQ(session->version(), c.version);
      // The accepting task stores its version only after its own accept returns, which may be
      // later than the client's connect, hence the short pause before the value is read.
      co_await testing::sleep_for(std::chrono::milliseconds(5));
      EXPECT_EQ(relay_version, c.version);
      // Closing the session ends the connection under it on both sides, and with it every task
      // of the HTTP/3 connections: none is left waiting when the case ends.
      session->close("done");
      co_await cq->closed();
      co_await sq->closed();
    });
  }
}

TEST_F(OverQuic, ARefusedGrantEndsTheSessionAndOtherRefusalsAreRetried) {
  for (unsigned status : {401u, 403u, 503u}) {
    auto [client_quic, server_quic] = testing::mux_pair(io.get_executor(), "h3");
    run([&, cq = client_quic, sq = server_quic]() -> async::Task<void> {
      Version unused{};
      QuicAcceptOptions relay{.refusal_status = status};
      auto here = co_await asio::this_coro::executor;
      async::spawn(here, accept_session(sq, relay, &unused));
      const RelayUrl url = parse_relay_url("https://relay.test/room?jwt=secret");
      std::vector<std::string> offered = kSessionProtocols;
      try {
        co_await open_over_quic(cq, url, offered);
        ADD_FAILURE() << "the session opened";
      } catch (const transport::RelayRefused& e) {
        EXPECT_NE(status, 503u);
        EXPECT_THAT(e.what(), ::testing::Not(::testing::HasSubstr("secret")));
      } catch (const Error& e) {
        EXPECT_EQ(status, 503u) << e.what();
      }
      // No session was opened that could close the connection, so the test closes it directly and
      // waits until the other end has noticed.
      cq->close(0, "test over");
      co_await sq->closed();
    });
  }
}

TEST_F(OverQuic, ARelayProtocolChosenByTheHandshakeUsesTheConnectionItself) {
  auto [client_quic, server_quic] = testing::mux_pair(io.get_executor(), "moq-lite-04");
  run([&, cq = client_quic, sq = server_quic]() -> async::Task<void> {
    const RelayUrl url = parse_relay_url("https://relay.test/");
    std::vector<std::string> offered = kSessionProtocols;
    auto opened = co_await open_over_quic(cq, url, offered);
    // The same object comes back instead of a wrapper around it. With no HTTP/3 exchange to
    // answer, the accept below can be awaited after the open rather than spawned beside it.
    EXPECT_EQ(opened, cq);
    QuicAcceptOptions relay;
    auto accepted = co_await accept_over_quic(sq, relay);
    EXPECT_EQ(accepted, sq);
    cq->close(0, "test over");
    co_await sq->closed();
  });
}

}  // namespace
}  // namespace vellora::relay
