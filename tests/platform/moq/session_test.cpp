// The session engine between two transports joined in memory: how it answers streams a peer
// opens that it has nothing to serve.
#include <gtest/gtest.h>

#include "base/error.hpp"
#include "harness.hpp"
#include "pipe.hpp"
#include "platform/moq/session.hpp"
#include "platform/moq/stream_reader.hpp"
#include "platform/moq/websocket.hpp"

namespace vellora::moq {
namespace {

using testing::IoHarness;
using SessionTest = IoHarness;

// The same session behaviour over either carriage.
class SessionOverPipe : public IoHarness, public ::testing::WithParamInterface<std::string> {};
INSTANTIATE_TEST_SUITE_P(Carriages, SessionOverPipe,
                         ::testing::Values(std::string("webtransport"), std::string("qmux-00")));

async::Task<void> keep_running(std::shared_ptr<Session> session) {
  co_await session->run();
}

async::Task<void> accept_into(TransportPtr server, std::shared_ptr<Session>* out) {
  SessionOptions options;
  *out = co_await Session::accept(server, std::move(options));
}

async::Task<void> accept_expecting_refusal(TransportPtr server) {
  try {
    SessionOptions options;
    co_await Session::accept(server, std::move(options));
  } catch (const Error&) {
  }
}

TEST_P(SessionOverPipe, AnswersAProbeWithACleanEndAndRefusesUnknownStreams) {
  auto [client_side, peer] = testing::transport_pair(io.get_executor(), GetParam(), "moq-lite-04");
  run([&, client = client_side, peer = peer]() -> async::Task<void> {
    SessionOptions options;
    options.publish.emplace();
    auto session = co_await Session::connect(client, std::move(options));
    {
      auto here = co_await asio::this_coro::executor;
      async::spawn(here, keep_running(session));
    }

    // Without a bandwidth figure the probe stream ends with FIN: a reset would end the whole
    // connection for some peers.
    auto probe = co_await peer->open_bidi();
    Bytes probe_type(1, 0x04);
    co_await probe->write(probe_type);
    StreamReader reader(probe);
    EXPECT_TRUE(co_await reader.at_end());

    // A fetch (and any type it does not know) is refused on that stream only.
    auto fetch = co_await peer->open_bidi();
    Bytes fetch_type(1, 0x03);
    co_await fetch->write(fetch_type);
    bool refused = false;
    try {
      auto chunk = co_await fetch->read();
    } catch (const Error&) {
      refused = true;
    }
    EXPECT_TRUE(refused);

    // A subscription to a broadcast that is not there is reset as well.
    auto sub = co_await peer->open_bidi();
    Bytes request(1, 0x02);
    Bytes body = Subscribe{.id = 1, .broadcast = "none", .track = "x"}.encode(Version::lite04);
    request.insert(request.end(), body.begin(), body.end());
    co_await sub->write(request);
    refused = false;
    try {
      auto chunk = co_await sub->read();
    } catch (const Error&) {
      refused = true;
    }
    EXPECT_TRUE(refused);

    // The session itself is still up: an announce request gets an answer stream.
    auto announce = co_await peer->open_bidi();
    Bytes please(1, 0x01);
    Bytes b2 = AnnouncePlease{.prefix = ""}.encode(Version::lite04);
    please.insert(please.end(), b2.begin(), b2.end());
    co_await announce->write(please);
    announce->finish();
    StreamReader ar(announce);
    EXPECT_TRUE(co_await ar.at_end());
    session->close("done");
  });
}

async::Task<bool> ends_in_reset(StreamPtr stream) {
  try {
    for (;;) {
      auto chunk = co_await stream->read();
      if (!chunk)
        co_return false;
    }
  } catch (const Error&) {
    co_return true;
  }
}

TEST_P(SessionOverPipe, BrokenAndAbandonedRequestsEndTheirStreamAndNothingElse) {
  auto [client_side, peer] = testing::transport_pair(io.get_executor(), GetParam(), "moq-lite-04");
  run([&, client = client_side, peer = peer]() -> async::Task<void> {
    Origin origin;
    auto first = origin.create_broadcast("a");
    SessionOptions options;
    options.publish = origin;
    auto session = co_await Session::connect(client, std::move(options));
    {
      auto here = co_await asio::this_coro::executor;
      async::spawn(here, keep_running(session));
    }

    // A request cut short is answered with a reset, so that its stream is let go.
    auto cut = co_await peer->open_bidi();
    Bytes truncated{0x02, 0x10, 0x01};
    co_await cut->write(truncated);
    cut->finish();
    EXPECT_TRUE(co_await ends_in_reset(cut));

    // A peer that stops reading the announcements it asked for: the next announcement fails,
    // and the stream ends while the task watching the peer's side is still waiting on it.
    auto announce = co_await peer->open_bidi();
    Bytes please(1, 0x01);
    Bytes body = AnnouncePlease{.prefix = ""}.encode(Version::lite04);
    please.insert(please.end(), body.begin(), body.end());
    co_await announce->write(please);
    auto initial = co_await announce->read();
    EXPECT_TRUE(initial.has_value());
    announce->stop(9);
    co_await testing::sleep_for(std::chrono::milliseconds(50));
    auto second = origin.create_broadcast("b");
    co_await testing::sleep_for(std::chrono::milliseconds(50));
    // What the peer still sends on it goes nowhere (our side may have stopped it by then).
    try {
      Bytes more{0x00};
      co_await announce->write(more);
    } catch (const Error&) {
    }
    co_await testing::sleep_for(std::chrono::milliseconds(50));

    // The session is still up for other requests.
    auto again = co_await peer->open_bidi();
    co_await again->write(please);
    auto answer = co_await again->read();
    EXPECT_TRUE(answer.has_value());
    session->close("done");
    co_await testing::sleep_for(std::chrono::milliseconds(50));
  });
}

TEST_P(SessionOverPipe, SetupPicksTheFirstCommonVersionAndRefusesWhenThereIsNone) {
  auto [client, server] = testing::transport_pair(io.get_executor(), GetParam(), "");
  run([&, client = client, server = server]() -> async::Task<void> {
    std::shared_ptr<Session> accepted;
    {
      auto here = co_await asio::this_coro::executor;
      async::spawn(here, accept_into(server, &accepted));
    }
    SessionOptions options;
    auto session = co_await Session::connect(client, std::move(options));
    EXPECT_EQ(session->version(), Version::lite02);
    while (!accepted)
      co_await testing::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(accepted->version(), Version::lite02);
  });

  auto [c2, s2] = testing::transport_pair(io.get_executor(), GetParam(), "");
  run([&, c2 = c2, s2 = s2]() -> async::Task<void> {
    {
      auto here = co_await asio::this_coro::executor;
      async::spawn(here, accept_expecting_refusal(s2));
    }
    // Offer only a version nobody here speaks.
    auto stream = co_await c2->open_bidi();
    ClientSetup setup;
    setup.versions.push_back(0xff00000e);
    Bytes wire = setup.encode();
    co_await stream->write(wire);
    bool refused = false;
    try {
      auto chunk = co_await stream->read();
    } catch (const Error&) {
      refused = true;
    }
    EXPECT_TRUE(refused);
  });
}

}  // namespace
}  // namespace vellora::moq

namespace vellora::moq {
namespace {

async::Task<void> serve_one(asio::ip::tcp::acceptor* acceptor, std::shared_ptr<Session>* out) {
  auto socket = co_await acceptor->async_accept(asio::use_awaitable);
  AcceptOptions options;
  options.choose_protocol = [](const std::vector<std::string>&) -> std::optional<std::string> {
    return "webtransport.moq-lite-04";
  };
  auto accepted = co_await accept_websocket(std::move(socket), std::move(options));
  auto executor = co_await asio::this_coro::executor;
  MuxOptions mux_options{.server = true, .protocol = "moq-lite-04"};
  auto mux = Mux::start(executor, std::move(accepted.channel), mux_options);
  SessionOptions session_options;
  auto session = co_await Session::accept(mux, std::move(session_options));
  *out = session;
  co_await session->run();
}

TEST_F(SessionTest, AnswersAProbeWithTheConnectionsEstimateOverTcp) {
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  const auto port = std::to_string(acceptor.local_endpoint().port());
  std::shared_ptr<Session> server;
  async::spawn(io.get_executor(), serve_one(&acceptor, &server));
  run([&]() -> async::Task<void> {
    WebSocketTarget target{.tls = false, .host = "127.0.0.1", .port = port, .target = "/"};
    DialOptions dial{.protocols = {"webtransport.moq-lite-04"}};
    auto channel = co_await dial_websocket(std::move(target), std::move(dial));
    auto executor = co_await asio::this_coro::executor;
    MuxOptions mux_options{.server = false, .protocol = "moq-lite-04"};
    auto peer = Mux::start(executor, std::move(channel), mux_options);
    auto probe = co_await peer->open_bidi();
    Bytes probe_type(1, 0x04);
    co_await probe->write(probe_type);
    StreamReader reader(probe);
    Bytes body = co_await reader.message();
    Probe answer = Probe::decode(body, Version::lite04);
    EXPECT_GT(answer.bitrate_bps, 0u);
    EXPECT_GT(answer.rtt_ms, 0u);
    probe->finish();
    peer->close(0, "done");
  });
  if (server)
    server->close("done");
  settle();
}

}  // namespace
}  // namespace vellora::moq
