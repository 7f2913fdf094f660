// The session engine between two transports joined in memory: how it answers streams a peer
// opens that it has nothing to serve, and that a closed session leaves no task of its own behind.
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>

#include "base/error.hpp"
#include "carriage/transport/websocket.hpp"
#include "harness.hpp"
#include "relay/session.hpp"
#include "relay/stream_reader.hpp"

namespace vellora::relay {
namespace {

using testing::IoHarness;
using SessionTest = IoHarness;

// The same session behaviour over either carriage.
class SessionOverPipe : public IoHarness, public ::testing::WithParamInterface<std::string> {};
INSTANTIATE_TEST_SUITE_P(Carriages, SessionOverPipe,
                         ::testing::Values(std::string("webtransport"), std::string("qmux-00")));

// Runs a session in the background and tells when its run has returned.
struct Running {
  async::Watched<bool> ended{false};
};

async::Task<void> keep_running(std::shared_ptr<Session> session, std::shared_ptr<Running> running,
                               async::Clock* clock) {
  co_await session->run(*clock);
  running->ended.set(true);
}

std::shared_ptr<Running> start_running(const asio::any_io_executor& executor,
                                       std::shared_ptr<Session> session,
                                       async::Clock& clock = async::monotonic_clock()) {
  auto running = std::make_shared<Running>();
  async::spawn(executor, keep_running(std::move(session), running, &clock));
  return running;
}

// A carriage that reports a bandwidth figure, so that the session answers probes with it.
class WithEstimate : public Transport {
 public:
  static constexpr std::uint64_t kBandwidth = 8'000'000;
  explicit WithEstimate(TransportPtr inner) : inner_(std::move(inner)) {}
  async::Task<StreamPtr> open_bidi() override { return inner_->open_bidi(); }
  async::Task<StreamPtr> open_uni() override { return inner_->open_uni(); }
  async::Task<StreamPtr> accept() override { return inner_->accept(); }
  std::string protocol() const override { return inner_->protocol(); }
  TransportStats stats() const override {
    TransportStats figures = inner_->stats();
    figures.bandwidth_bps = kBandwidth;
    return figures;
  }
  void close(std::uint64_t code, const std::string& reason) override {
    inner_->close(code, reason);
  }
  async::Task<std::string> closed() override { return inner_->closed(); }

 private:
  TransportPtr inner_;
};

// Waits until the session runs no more than `count` tasks of its own.
async::Task<void> until_tasks(const Session& session, std::size_t count) {
  while (session.running_tasks() > count)
    co_await testing::sleep_for(std::chrono::milliseconds(1));
}

// Asks for a probe and waits for its clean end: whatever the peer sent before it on the same
// carriage has reached the session by then.
async::Task<void> round_trip(const TransportPtr& peer) {
  auto probe = co_await peer->open_bidi();
  Bytes probe_type(1, 0x04);
  co_await probe->write(probe_type);
  StreamReader reader(probe);
  EXPECT_TRUE(co_await reader.at_end());
  probe->finish();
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
    auto running = start_running(co_await asio::this_coro::executor, session);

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
    EXPECT_GT(session->running_tasks(), 0u);
    session->close("done");
    // Its run returns only once every task it started has ended.
    co_await testing::until(running->ended, [](bool ended) { return ended; });
    EXPECT_EQ(session->running_tasks(), 0u);
  });
}

TEST_P(SessionOverPipe, AClosedSessionLeavesNoTaskBehindNotEvenOneWaitingOnTheClock) {
  auto [client_side, peer] = testing::transport_pair(io.get_executor(), GetParam(), "moq-lite-04");
  async::ManualClock clock;
  run([&, client = client_side, peer = peer]() -> async::Task<void> {
    TransportPtr estimating = std::make_shared<WithEstimate>(client);
    SessionOptions options;
    auto session = co_await Session::connect(estimating, std::move(options));
    auto running = start_running(co_await asio::this_coro::executor, session, clock);

    // The probe is answered with the figure; its task then waits on the clock for the next look,
    // which nothing but the end of the session cuts short.
    auto probe = co_await peer->open_bidi();
    Bytes probe_type(1, 0x04);
    co_await probe->write(probe_type);
    StreamReader reader(probe);
    Bytes body = co_await reader.message();
    EXPECT_EQ(Probe::decode(body, Version::lite04).bitrate_bps, WithEstimate::kBandwidth);
    co_await testing::until_sleeping(clock);

    session->close("done");
    co_await testing::until(running->ended, [](bool ended) { return ended; });
    EXPECT_EQ(session->running_tasks(), 0u);
    EXPECT_EQ(clock.sleepers(), 0u);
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
    auto running = start_running(co_await asio::this_coro::executor, session);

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
    co_await round_trip(peer);
    auto second = origin.create_broadcast("b");
    // The announcement fails, and the request's task and its watch end: only the loop that
    // accepts streams is left.
    co_await until_tasks(*session, 1);
    // What the peer still sends on it goes nowhere (our side may have stopped it by then).
    try {
      Bytes more{0x00};
      co_await announce->write(more);
    } catch (const Error&) {
    }

    // The session is still up for other requests.
    auto again = co_await peer->open_bidi();
    co_await again->write(please);
    auto answer = co_await again->read();
    EXPECT_TRUE(answer.has_value());
    session->close("done");
    co_await testing::until(running->ended, [](bool ended) { return ended; });
    EXPECT_EQ(session->running_tasks(), 0u);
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
}  // namespace vellora::relay

namespace vellora::relay {
namespace {

async::Task<void> serve_one(asio::ip::tcp::acceptor* acceptor, std::shared_ptr<Session>* out) {
  auto socket = co_await acceptor->async_accept(asio::use_awaitable);
  transport::AcceptOptions options;
  options.choose_protocol = [](const std::vector<std::string>&) -> std::optional<std::string> {
    return "webtransport.moq-lite-04";
  };
  auto accepted = co_await transport::accept_websocket(std::move(socket), std::move(options));
  auto executor = co_await asio::this_coro::executor;
  transport::MuxOptions mux_options{.server = true, .protocol = "moq-lite-04"};
  auto mux = transport::Mux::start(executor, std::move(accepted.channel), mux_options);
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
    transport::WebSocketTarget target{
        .tls = false, .host = "127.0.0.1", .port = port, .target = "/"};
    transport::DialOptions dial{.protocols = {"webtransport.moq-lite-04"}};
    auto channel = co_await transport::dial_websocket(std::move(target), std::move(dial));
    auto executor = co_await asio::this_coro::executor;
    transport::MuxOptions mux_options{.server = false, .protocol = "moq-lite-04"};
    auto peer = transport::Mux::start(executor, std::move(channel), mux_options);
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

// Takes one connection and reads what comes without ever answering, until the peer leaves.
async::Task<void> hold_one(asio::ip::tcp::acceptor* acceptor) {
  auto socket = co_await acceptor->async_accept(asio::use_awaitable);
  char buffer[512];
  for (;;) {
    auto [error, n] =
        co_await socket.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    if (error)
      co_return;
  }
}

TEST_F(SessionTest, ARelayThatNeverAnswersTheUpgradeIsSaidNotToHaveAnsweredInTime) {
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  const auto port = std::to_string(acceptor.local_endpoint().port());
  async::spawn(io.get_executor(), hold_one(&acceptor));
  run([&]() -> async::Task<void> {
    transport::WebSocketTarget target{
        .tls = false, .host = "127.0.0.1", .port = port, .target = "/"};
    transport::DialOptions dial{.protocols = {"webtransport.moq-lite-04"},
                                .handshake_timeout = std::chrono::milliseconds(300)};
    try {
      co_await transport::dial_websocket(std::move(target), std::move(dial));
      ADD_FAILURE() << "the upgrade went through";
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), "the relay did not answer the upgrade in time");
    }
  });
  settle();
}

}  // namespace
}  // namespace vellora::relay
