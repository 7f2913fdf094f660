// The relay connection over QUIC: the race against the WebSocket, and a published track that
// crosses a lossy, reordering path whole.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/async/spawn.hpp"
#include "base/error.hpp"
#include "harness.hpp"
#include "lossy_proxy.hpp"
#include "relay/client.hpp"
#include "relay/client_helpers.hpp"
#include "relay/test_relay.hpp"

namespace vellora::relay {
namespace {

using namespace std::chrono_literals;
using testing::announced;
using testing::H3Stall;
using testing::IoHarness;
using testing::LossyProxy;
using testing::ProxyOptions;
using testing::RelayOptions;
using testing::sleep_for;
using testing::TestRelay;
using testing::until;
using testing::until_sleeping;

ClientConfig quic_config(const TestRelay& relay) {
  ClientConfig c = testing::fast_config();
  c.idle_timeout = 3000ms;
  c.connect_timeout = 3000ms;
  c.ca_file = relay.ca_file();
  return c;
}

using QuicRelay = IoHarness;

TEST_F(QuicRelay, TheRaceKeepsWhicheverCarriageIsUpFirst) {
  struct Case {
    const char* name;
    bool udp_blocked;
    bool tcp;
    const char* carriage;
    const char* relay_saw;
  };
  // The head start passes on a manual clock only when the test moves it: where QUIC answers it
  // wins before the WebSocket may start.
  const Case cases[] = {
      {"both answer: QUIC, which starts first", false, true, "quic", "quic.moq-lite-04"},
      {"UDP blocked: the WebSocket once the head start is over", true, true, "websocket-qmux",
       "qmux-00.moq-lite-04"},
      {"no TCP: QUIC", false, false, "quic", "quic.moq-lite-04"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> sessions;
    RelayOptions options;
    options.quic = true;
    options.tls = true;
    options.on_session = [&](const std::string& protocol) { sessions.push_back(protocol); };
    TestRelay relay(io.get_executor(), options);
    LossyProxy proxy(io.get_executor(), ProxyOptions{.target_port = relay.port(), .tcp = c.tcp});
    proxy.set_drop_all(c.udp_blocked);
    async::ManualClock clock;
    ClientConfig config = quic_config(relay);
    // A QUIC time-out far longer than the head start.
    config.websocket_head_start = 1000ms;
    config.connect_timeout = 10000ms;
    config.clock = &clock;
    auto client =
        Client::start(io.get_executor(), proxy.url("race?jwt=SECRET"), config, Origin(), Origin());
    const auto started = std::chrono::steady_clock::now();
    run([&]() -> async::Task<void> {
      if (c.udp_blocked) {
        // The head start and QUIC's time limit run.
        co_await until_sleeping(clock, 2);
        clock.advance(config.websocket_head_start);
      }
      co_await until(client->connected(), [](bool up) { return up; });
    });
    // The WebSocket does not wait for QUIC to give up: only for its head start.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 6s);
    ASSERT_TRUE(client->stats().has_value());
    EXPECT_EQ(client->stats()->carriage, c.carriage);
    // The carriage that lost the race is closed.
    settle(500ms);
    EXPECT_THAT(sessions, ::testing::Contains(c.relay_saw));
    EXPECT_EQ(relay.connections(), 1u);
    client.reset();
    settle();
  }
}

// A relay that takes HTTP/3 and then stops answering, with the WebSocket leg failing too (it
// speaks no TLS): the stalled set-up fails at the connection time limit, and the client tries
// again until its reconnect limit. The limits run on a manual clock that moves only once the
// relay holds each attempt, so a slow handshake on a loaded machine changes nothing.
TEST_F(QuicRelay, AnHttp3RelayThatStallsBeforeTheSessionIsUpIsRetried) {
  const std::pair<const char*, H3Stall> cases[] = {
      {"no SETTINGS", H3Stall::before_settings},
      {"SETTINGS but no answer", H3Stall::before_answer},
      {"an answer cut short", H3Stall::inside_answer},
  };
  for (const auto& [name, stall] : cases) {
    SCOPED_TRACE(name);
    RelayOptions options;
    options.quic = true;
    TestRelay relay(io.get_executor(), options);
    relay.set_h3_stall(stall);
    async::ManualClock clock;
    ClientConfig config = quic_config(relay);
    config.quic_protocols = {"h3"};
    config.connect_timeout = 500ms;
    config.reconnect_timeout = 1500ms;
    config.clock = &clock;
    auto client =
        Client::start(io.get_executor(), relay.url("room?jwt=SECRET"), config, Origin(), Origin());
    std::string error;
    bool ended = false;
    auto hear_end = [](decltype(client) c, std::string& said, bool& over) -> async::Task<void> {
      said = co_await c->ended();
      over = true;
    };
    run([&]() -> async::Task<void> {
      async::spawn(co_await asio::this_coro::executor, hear_end(client, error, ended));
      for (std::size_t attempt = 1; !ended; ++attempt) {
        while (!ended && relay.quic_attempts() < attempt)
          co_await sleep_for(1ms);
        clock.advance(config.connect_timeout);
        // The client now waits before its next attempt, or gives up.
        while (!ended && clock.sleepers() == 0)
          co_await sleep_for(1ms);
        if (!ended)
          clock.advance(config.backoff_max);
      }
    });
    EXPECT_GE(relay.quic_attempts(), 2u);
    EXPECT_THAT(error, ::testing::HasSubstr("in time"));
    EXPECT_THAT(error, ::testing::Not(::testing::HasSubstr("SECRET")));
    client.reset();
    settle();
  }
}

// 5% of the datagrams lost each way and as many overtaken: every group of the track still
// arrives whole, in order.
TEST_F(QuicRelay, ATrackCrossesALossyReorderingPathWhole) {
  RelayOptions options;
  options.quic = true;
  TestRelay relay(io.get_executor(), options);
  LossyProxy proxy(
      io.get_executor(),
      ProxyOptions{
          .target_port = relay.port(), .drop = 0.05, .reorder = 0.05, .tcp = false, .seed = 7});
  ClientConfig config = quic_config(relay);
  Origin publish, seen;
  auto broadcast = publish.create_broadcast("s1.hang");
  auto track = broadcast.create_track("0.avc3");
  auto sender = Client::start(io.get_executor(), proxy.url(), config, publish, Origin());
  auto viewer = Client::start(io.get_executor(), proxy.url(), config, Origin(), seen);
  // Frames of a few bytes to several packets, each with its own content.
  auto frame = [](std::uint64_t group, int index) {
    const std::size_t size =
        10 + (group * 7919 + static_cast<std::uint64_t>(index) * 104729) % 9000;
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i)
      out[i] = static_cast<std::uint8_t>(group * 31 + static_cast<std::uint64_t>(index) * 7 + i);
    return out;
  };
  constexpr std::uint64_t kGroups = 40;
  constexpr int kFrames = 5;
  run(
      [&]() -> async::Task<void> {
        auto listener = seen.announced();
        auto remote = co_await announced(listener, "s1.hang");
        auto subscription = remote.subscribe("0.avc3");
        std::optional<std::uint64_t> last;
        for (std::uint64_t g = 0; g < kGroups; ++g) {
          {
            auto group = track.create_group(g);
            for (int f = 0; f < kFrames; ++f)
              group.write_frame(frame(g, f));
          }
          auto received = co_await subscription.next_group();
          EXPECT_TRUE(received.has_value());
          if (!received)
            co_return;
          EXPECT_EQ(received->sequence(), g);
          if (last) {
            EXPECT_GT(received->sequence(), *last);
          }
          last = received->sequence();
          for (int f = 0; f < kFrames; ++f) {
            auto got = co_await received->read_frame();
            EXPECT_TRUE(got && *got && **got == frame(g, f)) << "group " << g << " frame " << f;
          }
          EXPECT_EQ(co_await received->read_frame(), std::nullopt);
        }
      },
      60s);
  EXPECT_GT(proxy.dropped(), 0u);
  const auto figures = sender->stats();
  ASSERT_TRUE(figures.has_value());
  EXPECT_EQ(figures->carriage, "quic");
  sender.reset();
  viewer.reset();
  settle();
}

}  // namespace
}  // namespace vellora::relay
