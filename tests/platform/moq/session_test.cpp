// The session engine between two transports joined in memory: how it answers streams a peer
// opens that it has nothing to serve.
#include <gtest/gtest.h>

#include "base/error.hpp"
#include "harness.hpp"
#include "pipe.hpp"
#include "platform/moq/session.hpp"
#include "platform/moq/stream_reader.hpp"

namespace vellora::moq {
namespace {

using testing::IoHarness;
using SessionTest = IoHarness;

awaitable<void> keep_running(std::shared_ptr<Session> session) {
  co_await session->run();
}

awaitable<void> accept_into(TransportPtr server, std::shared_ptr<Session>* out) {
  SessionOptions options;
  *out = co_await Session::accept(server, std::move(options));
}

awaitable<void> accept_expecting_refusal(TransportPtr server) {
  try {
    SessionOptions options;
    co_await Session::accept(server, std::move(options));
  } catch (const Error&) {
  }
}

TEST_F(SessionTest, AnswersAProbeWithACleanEndAndRefusesUnknownStreams) {
  auto [client_side, peer] = testing::mux_pair(io.get_executor(), "moq-lite-04");
  run([&, client = client_side, peer = peer]() -> awaitable<void> {
    SessionOptions options;
    options.publish.emplace();
    auto session = co_await Session::connect(client, std::move(options));
    spawn_detached(co_await asio::this_coro::executor, keep_running(session));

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

TEST_F(SessionTest, SetupPicksTheFirstCommonVersionAndRefusesWhenThereIsNone) {
  auto [client, server] = testing::mux_pair(io.get_executor(), "");
  run([&, client = client, server = server]() -> awaitable<void> {
    std::shared_ptr<Session> accepted;
    spawn_detached(co_await asio::this_coro::executor, accept_into(server, &accepted));
    SessionOptions options;
    auto session = co_await Session::connect(client, std::move(options));
    EXPECT_EQ(session->version(), Version::lite02);
    while (!accepted)
      co_await testing::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(accepted->version(), Version::lite02);
  });

  auto [c2, s2] = testing::mux_pair(io.get_executor(), "");
  run([&, c2 = c2, s2 = s2]() -> awaitable<void> {
    spawn_detached(co_await asio::this_coro::executor, accept_expecting_refusal(s2));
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
