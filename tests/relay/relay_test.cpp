// Announce, subscribe, group and frame flows between two clients through the loopback relay, and
// how a client rides out drops, refusals, stalls and restarts of the relay.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/error.hpp"
#include "carriage/transport/websocket.hpp"
#include "harness.hpp"
#include "relay/client.hpp"
#include "relay/client_helpers.hpp"
#include "relay/relay_url.hpp"
#include "relay/test_relay.hpp"

namespace vellora::relay {
namespace {

using namespace std::chrono_literals;
using testing::announced;
using testing::IoHarness;
using testing::RelayOptions;
using testing::sleep_for;
using testing::TestRelay;
using testing::until;
using testing::until_sleeping;

// Runs publishing and viewing clients against a relay on the loopback interface and checks what
// arrives, and how clients behave when the relay fails them. Data starts in tracks of one Origin,
// travels through the publisher's client and the relay, and comes out of a second Origin that the
// viewer's client fills and the test subscribes to. Tests of time limits and back-off replace real
// time with a manual clock: they wait until the client sleeps on it, then advance it, so elapsed
// times come out exact. The last tests check URLs, back-off and track rules without a relay.
Bytes bytes(std::string_view s) {
  return Bytes(s.begin(), s.end());
}
// The pointer is followed without a check, so the frame must not be null.
std::string str(const FramePtr& f) {
  return std::string(f->begin(), f->end());
}

// Quick retries, and a connection that notices a silent relay within two seconds.
ClientConfig fast_config() {
  // The qualified name matters: a plain fast_config() here would call this function again without
  // end.
  ClientConfig c = testing::fast_config();
  c.idle_timeout = 2000ms;
  return c;
}

// Collects frames in order until read_frame yields nothing, which marks the end of the group. A
// group whose writer is still held has no end yet, so reading it this way would keep waiting. The
// consumer is taken over by value and lives as long as this coroutine.
async::Task<std::vector<std::string>> read_group(GroupConsumer group) {
  std::vector<std::string> out;
  for (;;) {
    auto f = co_await group.read_frame();
    if (!f)
      break;
    out.push_back(str(*f));
  }
  co_return out;
}

// The parameter is a protocol list in the form the client configuration takes. The test looks at
// entry 0 to work out what to expect, so a list must not be empty.
class RelayFlow : public IoHarness,
                  public ::testing::WithParamInterface<std::vector<std::string>> {};

// Each protocol list picks one carriage and one version: moq-lite-04, moq-lite-03, and
// moq-lite-02 through SETUP.
INSTANTIATE_TEST_SUITE_P(Versions, RelayFlow,
                         ::testing::Values(std::vector<std::string>{"webtransport.moq-lite-04"},
                                           std::vector<std::string>{"webtransport.moq-lite-03"},
                                           std::vector<std::string>{"webtransport"},
                                           std::vector<std::string>{"qmux-00.moq-lite-04"},
                                           std::vector<std::string>{"qmux-00.moq-lite-03"},
                                           std::vector<std::string>{"qmux-00"},
                                           std::vector<std::string>{"quic.moq-lite-04"},
                                           std::vector<std::string>{"quic.moq-lite-03"},
                                           std::vector<std::string>{"quic.h3"}));

// The first group is written before either client exists, so the viewer can only get it as the
// track's current group. The second is created after the subscription is known to be live, which
// covers the other way a group can reach a viewer.
TEST_P(RelayFlow, LateSubscriberGetsTheCurrentGroupThenNewGroupsAndCountsGoUpAndDown) {
  // "quic.<alpn>" runs the session directly over QUIC, with no WebSocket to fall back on.
  const std::string quic_prefix = "quic.";
  const bool over_quic = GetParam()[0].starts_with(quic_prefix);
  // For "quic.moq-lite-03" the five characters of the prefix are cut off, leaving the carriage
  // "quic" and the application "moq-lite-03". Other names go through the WebSocket splitter; a
  // bare "webtransport" names no version and so falls through to lite02 in the expectation below.
  const auto wanted =
      over_quic ? transport::SubprotocolParts{"quic", GetParam()[0].substr(quic_prefix.size())}
                : transport::split_subprotocol(GetParam()[0]);
  RelayOptions relay_options;
  relay_options.quic = over_quic;
  if (over_quic)
    relay_options.quic_protocols = {wanted.application};
  TestRelay relay(io.get_executor(), relay_options);
  ClientConfig config = fast_config();
  config.protocols = GetParam();
  if (over_quic) {
    config.protocols.clear();
    config.quic_protocols = {wanted.application};
    // QUIC always runs over TLS, so the client needs the relay's CA file to verify its
    // certificate.
    config.ca_file = relay.ca_file();
  }
  Origin publish, nothing, seen;
  auto broadcast = publish.create_broadcast("s1.hang");
  auto catalog = broadcast.create_track("catalog.json");
  {
    // The inner scope releases the group writer, so the group is complete and a reader looping to
    // its end can finish.
    auto g = catalog.create_group(0);
    g.write_frame(bytes("{\"v\":1}"));
    g.write_frame(bytes("patch"));
  }
  auto sender = Client::start(io.get_executor(), relay.url(), config, publish, nothing);
  config.consume_prefix = "";
  auto viewer = Client::start(io.get_executor(), relay.url(), config, Origin(), seen);

  run([&]() -> async::Task<void> {
    auto listener = seen.announced();
    auto remote = co_await announced(listener, "s1.hang");
    {
      auto track = remote.subscribe("catalog.json");
      auto first = co_await track.next_group();
      EXPECT_EQ(first->sequence(), 0u);
      auto frames = co_await read_group(std::move(*first));
      EXPECT_THAT(frames, ::testing::ElementsAre("{\"v\":1}", "patch"));

      // The count is read only after this wait, and group 7 is then written for a subscriber known
      // to be there.
      co_await catalog.wait_subscribed(true);
      EXPECT_EQ(catalog.subscribers(), 1u);
      {
        // Group numbers only have to increase; the jump from 0 to 7 must reach the viewer
        // unchanged.
        auto g = catalog.create_group(7);
        g.write_frame(bytes("a"));
        g.write_frame(bytes("b"));
      }
      auto second = co_await track.next_group();
      EXPECT_EQ(second->sequence(), 7u);
      auto more = co_await read_group(std::move(*second));
      EXPECT_THAT(more, ::testing::ElementsAre("a", "b"));
    }
    // The viewer let go of the track: the publisher sees its subscriber leave.
    co_await catalog.wait_subscribed(false);

    // An unknown track fails the subscription without harming the session.
    auto missing = remote.subscribe("nope.json");
    bool refused = false;
    try {
      // The subscribe call returns before the relay has answered, so the refusal shows up at the
      // first read and only this call needs the try.
      auto g = co_await missing.next_group();
    } catch (const Error&) {
      refused = true;
    }
    EXPECT_TRUE(refused);

    // Closing the broadcast withdraws it.
    broadcast.close();
    // Other announcements may come first. The withdrawal is the one that has this path and no
    // broadcast.
    for (;;) {
      auto a = co_await listener.next();
      if (a->path == "s1.hang" && !a->broadcast)
        break;
    }
  });
  const std::string alpn = wanted.application;
  // Inside WebTransport the relay picks moq-lite-04 from the versions offered.
  const Version expected = alpn == "moq-lite-04" || alpn == "h3" ? Version::lite04
                           : alpn == "moq-lite-03"               ? Version::lite03
                                                                 : Version::lite02;
  // An assertion that stops the test is needed here, because the next line indexes the list and
  // must not do so when it is empty.
  ASSERT_FALSE(relay.versions().empty());
  EXPECT_EQ(relay.versions()[0], expected);
  // Without a connection stats() is empty; the default value then lets the comparison go ahead
  // instead of reading a value that is not there.
  EXPECT_EQ(sender->stats().value_or(TransportStats{}).carriage, over_quic ? "quic"
                                                                 : wanted.carriage == "qmux-00"
                                                                     ? "websocket-qmux"
                                                                     : "websocket");
  // The clients go first, and settling lets their shutdown run while the relay and the origins
  // still exist.
  sender.reset();
  viewer.reset();
  settle();
}

// A viewer that leaves in the middle of a group, while the publisher goes on writing into it,
// and comes back, again and again: what was sent for the subscriptions that ended must not hold
// the connections' flow credit, or the next group never arrives.
class RelayLeaving : public IoHarness, public ::testing::WithParamInterface<std::string> {};
INSTANTIATE_TEST_SUITE_P(Carriages, RelayLeaving,
                         ::testing::Values(std::string("webtransport.moq-lite-04"),
                                           std::string("qmux-00.moq-lite-04")));

TEST_P(RelayLeaving, AViewerThatLeavesMidGroupTimeAfterTimeStillGetsNewGroups) {
  TestRelay relay(io.get_executor());
  ClientConfig config = fast_config();
  config.protocols = {GetParam()};
  Origin publish, nothing, seen;
  auto broadcast = publish.create_broadcast("s1.hang");
  auto video = broadcast.create_track("0.avc3");
  // This writer stays in scope until the test ends, so group 0 is never finished and remains the
  // current group for a viewer that returns, until group 1 is created.
  auto group = video.create_group(0);
  group.write_frame(Bytes(100 * 1024, 1));
  auto sender = Client::start(io.get_executor(), relay.url(), config, publish, nothing);
  config.consume_prefix = "";
  auto viewer = Client::start(io.get_executor(), relay.url(), config, Origin(), seen);

  run(
      [&]() -> async::Task<void> {
        auto listener = seen.announced();
        auto remote = co_await announced(listener, "s1.hang");
        // Each round writes 300 KB into the group after the viewer left: left unread, four
        // rounds would use up a connection's whole window (1 MiB).
        for (int round = 0; round < 6; ++round) {
          {
            auto track = remote.subscribe("0.avc3");
            auto current = co_await track.next_group();
            EXPECT_EQ(current->sequence(), 0u);
            // One frame is read, then the group and the track are dropped at the end of the scope:
            // this is the departure in the middle of a group.
            auto first = co_await current->read_frame();
            EXPECT_EQ((*first)->size(), 100u * 1024);
          }
          // Without this wait the frames below could still be written for a live subscription, and
          // the case of data for one that has ended would be missed.
          co_await video.wait_subscribed(false);
          // Six rounds of three 100 KiB frames make 1800 KiB, well past the 1024 KiB window, so
          // credit that was not given back would stall the connection before the loop is over.
          for (int n = 0; n < 3; ++n)
            group.write_frame(Bytes(100 * 1024, static_cast<std::uint8_t>(round)));
          co_await sleep_for(50ms);
        }
        auto track = remote.subscribe("0.avc3");
        auto current = co_await track.next_group();
        EXPECT_EQ(current->sequence(), 0u);
        {
          // The viewer has read nothing of group 0 in this last subscription. The next group must
          // still come through, past all the unread frames.
          auto next = video.create_group(1);
          next.write_frame(bytes("after"));
        }
        auto later = co_await track.next_group();
        EXPECT_EQ(later->sequence(), 1u);
        EXPECT_THAT(co_await read_group(std::move(*later)), ::testing::ElementsAre("after"));
      },
      20s);
  sender.reset();
  viewer.reset();
  settle();
}

using RelayTest = IoHarness;

TEST_F(RelayTest, ConsumePrefixLimitsAnnouncementsToItsSegment) {
  TestRelay relay(io.get_executor());
  Origin publish, voices;
  auto screen = publish.create_broadcast("s1.hang");
  // This path shares the six letters of the prefix, but its first segment is a different one; a
  // plain comparison of leading characters would let it through. Since the listener's first item
  // must be voices/v1.hang, an announcement of either other broadcast ahead of it fails the test.
  auto own = publish.create_broadcast("voicesx/a.hang");
  auto sender = Client::start(io.get_executor(), relay.url(), fast_config(), publish, Origin());
  ClientConfig config = fast_config();
  config.consume_prefix = "voices";
  auto viewer = Client::start(io.get_executor(), relay.url(), config, Origin(), voices);
  run([&]() -> async::Task<void> {
    auto listener = voices.announced();
    co_await until(viewer->connected(), [](bool c) { return c; });
    auto v1 = publish.create_broadcast("voices/v1.hang");
    auto a = co_await listener.next();
    EXPECT_EQ(a->path, "voices/v1.hang");
    EXPECT_TRUE(a->broadcast.has_value());
    v1.close();
    // A withdrawal comes through the same listener as a second item for the path, this time
    // without a broadcast.
    a = co_await listener.next();
    EXPECT_EQ(a->path, "voices/v1.hang");
    EXPECT_FALSE(a->broadcast.has_value());
  });
}

// Reads and drops whatever arrives, so that the WebSocket layer still answers keep-alives.
async::Task<void> read_and_drop(transport::MessageChannel* channel) {
  // The loop has no exit of its own: it ends when receive throws because the connection is gone.
  // Catching that here keeps a normal disconnect from escaping the spawned task. The pointer is
  // not owned, so the channel must outlive the loop.
  try {
    for (;;)
      co_await channel->receive();
  } catch (const std::exception&) {
  }
}

// Takes WebSocket connections with the legacy carriage and never says a word after the upgrade,
// while the connection itself stays alive.
async::Task<void> accept_and_keep_silent(
    asio::ip::tcp::acceptor& acceptor,
    std::vector<std::unique_ptr<transport::MessageChannel>>& kept) {
  for (;;) {
    // The accept stands outside the try below, so an error from the acceptor, such as its being
    // closed, leaves the loop instead of being taken for one failed upgrade.
    auto socket = co_await acceptor.async_accept(asio::use_awaitable);
    transport::AcceptOptions options;
    // The answer ignores what was offered, which works here because the client under test is
    // configured with this one protocol.
    options.choose_protocol = [](const std::vector<std::string>&) -> std::optional<std::string> {
      return "webtransport";
    };
    // A slow machine may see the client give up during the upgrade; the next one counts.
    std::unique_ptr<transport::MessageChannel> channel;
    try {
      auto accepted = co_await transport::accept_websocket(std::move(socket), std::move(options));
      channel = std::move(accepted.channel);
    } catch (const std::exception&) {
      continue;
    }
    auto here = co_await asio::this_coro::executor;
    // The reader gets the bare pointer before ownership moves into the list. Moving a unique_ptr
    // leaves the channel where it is, so the pointer stays valid for as long as the list holds it.
    async::spawn(here, read_and_drop(channel.get()));
    kept.push_back(std::move(channel));
  }
}

TEST_F(RelayTest, ARelayThatNeverAnswersTheSetUpIsLeftAndTriedAgain) {
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  std::vector<std::unique_ptr<transport::MessageChannel>> kept;
  async::spawn(io.get_executor(), accept_and_keep_silent(acceptor, kept));
  async::ManualClock clock;
  ClientConfig config = fast_config();
  config.protocols = {"webtransport"};
  config.connect_timeout = 1000ms;
  config.clock = &clock;
  const auto url = fmt::format("http://127.0.0.1:{}/", acceptor.local_endpoint().port());
  auto client = Client::start(io.get_executor(), url, config, Origin(), Origin());
  run([&]() -> async::Task<void> {
    // Upgraded, and waiting for the relay's answer to the set-up within its limit.
    while (kept.empty())
      co_await sleep_for(1ms);
    // The limit must already be asleep on the clock before time moves. A sleep that began after
    // the advance would count from the later time and the exact checks below would fail.
    co_await until_sleeping(clock);
    clock.advance(999ms);
    // At 999 ms of a 1000 ms limit the one sleeper must still be the limit itself, and no second
    // connection may have been made.
    EXPECT_EQ(clock.sleepers(), 1u) << "the set-up was given up early";
    EXPECT_EQ(kept.size(), 1u);
    // The limit ends the silent connection; after the back-off the client tries again.
    clock.advance(1ms);
    co_await until_sleeping(clock);
    // The first back-off step is 40 ms, so this advance is just enough to start the second
    // attempt.
    clock.advance(40ms);
    // The new connection goes through a real socket, which the manual clock does not drive, so
    // this polls in real time.
    while (kept.size() < 2)
      co_await sleep_for(1ms);
  });
  client.reset();
  acceptor.close();
}

TEST_F(RelayTest, ClientReconnectsAfterDropsRefusalsAndStallsAndPublishesAgain) {
  TestRelay relay(io.get_executor(), RelayOptions{.idle_timeout = 2000ms});
  Origin publish, seen;
  auto broadcast = publish.create_broadcast("s1.hang");
  auto catalog = broadcast.create_track("catalog.json");
  catalog.create_group(0).write_frame(bytes("one"));
  ClientConfig config = fast_config();
  // The sender's 400 ms is a fifth of the 2000 ms set for the relay and the viewer, so in the
  // stall step the sender is the first to give up on the silence.
  config.idle_timeout = 400ms;
  auto sender = Client::start(io.get_executor(), relay.url(), config, publish, Origin());
  auto viewer = Client::start(io.get_executor(), relay.url(), fast_config(), Origin(), seen);
  std::vector<bool> states;

  // Succeeds only when the catalog group has been read whole, and otherwise starts again from the
  // announcement, so a call may overlap with the viewer's own reconnection. It has no limit of its
  // own; the 20 seconds given to run are what stop it.
  auto expect_catalog = [&]() -> async::Task<void> {
    // Whatever the relay dropped, the broadcast comes back and its latest group is replayed.
    for (;;) {
      auto listener = seen.announced();
      auto remote = co_await announced(listener, "s1.hang");
      bool failed = false;
      try {
        auto track = remote.subscribe("catalog.json");
        auto g = co_await track.next_group();
        if (g) {
          auto frames = co_await read_group(std::move(*g));
          EXPECT_EQ(frames, std::vector<std::string>{"one"});
          co_return;
        }
      } catch (const Error&) {
        // The viewer may still hold the broadcast of a connection that just went away.
        failed = true;
      }
      // A coroutine may not suspend inside a catch handler, so the handler only sets the flag and
      // the pause is taken here.
      if (failed)
        co_await sleep_for(20ms);
    }
  };

  run(
      [&]() -> async::Task<void> {
        co_await until(sender->connected(), [](bool c) { return c; });
        co_await expect_catalog();

        // Drop: connected turns false, then true again.
        relay.drop_all();
        // Waiting for false first is necessary: the state may still be true from before the drop,
        // and a wait for true alone would then return at once.
        co_await until(sender->connected(), [](bool c) { return !c; });
        co_await until(sender->connected(), [](bool c) { return c; });
        co_await expect_catalog();

        // Refuse for a while: attempts go on until the relay accepts again (how they are spaced
        // is checked on a manual clock below).
        relay.set_refuse(true);
        // The count is taken once refusal is on and before the connections are dropped, so the
        // four attempts awaited below are new ones made while the relay refuses. They may come
        // from either client.
        const auto before = relay.attempts();
        relay.drop_all();
        co_await until(sender->connected(), [](bool c) { return !c; });
        while (relay.attempts() - before < 4u)
          co_await sleep_for(20ms);
        relay.set_refuse(false);
        co_await until(sender->connected(), [](bool c) { return c; });
        co_await expect_catalog();

        // Stall: the sender notices the silence through its idle time-out and comes back later.
        relay.set_stall(true);
        co_await until(sender->connected(), [](bool c) { return !c; });
        relay.set_stall(false);
        co_await until(sender->connected(), [](bool c) { return c; });
        co_await expect_catalog();
      },
      20s);
  EXPECT_FALSE(sender->has_ended());
}

TEST_F(RelayTest, RetriesWaitOutTheBackOffWhichDoublesUpToItsCap) {
  TestRelay relay(io.get_executor());
  relay.set_refuse(true);
  async::ManualClock clock;
  ClientConfig config = fast_config();
  config.clock = &clock;
  auto client = Client::start(io.get_executor(), relay.url(), config, Origin(), Origin());
  const auto start = clock.now();
  std::vector<std::chrono::milliseconds> tried_at;
  // While it waits the client says why and when it tries next.
  std::vector<std::chrono::milliseconds> next_at;
  std::string why;
  // The io_context has not run since the client was started, so no attempt can have failed yet.
  EXPECT_FALSE(client->trouble().get());
  run([&]() -> async::Task<void> {
    while (tried_at.size() < 5) {
      // The attempt was refused and the client waits: time moves on in small steps.
      co_await until_sleeping(clock);
      // The clock moves only at the bottom of the outer loop, so an attempt found here is recorded
      // with the time at which it was made.
      while (relay.attempts() > tried_at.size()) {
        tried_at.push_back(
            std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start));
        if (auto trouble = client->trouble().get()) {
          next_at.push_back(
              std::chrono::duration_cast<std::chrono::milliseconds>(trouble->next_try - start));
          why = trouble->error;
        }
      }
      // The expected attempt times are all multiples of 10 ms, so steps of this size land on each
      // one exactly and record no delay.
      clock.advance(10ms);
    }
  });
  // Waits of 40, 80, 160 and 160 ms.
  EXPECT_EQ(tried_at, (std::vector<std::chrono::milliseconds>{0ms, 40ms, 120ms, 280ms, 440ms}));
  // Each announced time is the attempt time that follows it: after the try at 40 ms the wait is 80
  // ms, giving 120 ms. The last entry, 440 + 160 = 600 ms, belongs to an attempt the test does not
  // wait for.
  EXPECT_EQ(next_at, (std::vector<std::chrono::milliseconds>{40ms, 120ms, 280ms, 440ms, 600ms}));
  EXPECT_THAT(why, ::testing::HasSubstr("couldn't connect to"));
  client.reset();
  settle();
}

TEST_F(RelayTest, AClosedClientLeavesNoTaskBehindConnectedOrWaitingToRetry) {
  struct Case {
    const char* name;
    bool refused;  // the relay refuses, so the client waits out its back-off on the clock
  };
  const Case cases[] = {{"connected, sampling the estimate", false}, {"waiting to retry", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestRelay relay(io.get_executor());
    relay.set_refuse(c.refused);
    async::ManualClock clock;
    ClientConfig config = fast_config();
    config.clock = &clock;
    auto client = Client::start(io.get_executor(), relay.url(), config, Origin(), Origin());
    run([&]() -> async::Task<void> {
      if (!c.refused)
        co_await until(client->connected(), [](bool up) { return up; });
      co_await until_sleeping(clock);
      // Shows that there was something to stop; otherwise the zero counts after closing would
      // prove nothing.
      EXPECT_GT(client->running_tasks(), 0u);
      client->close();
      // The counts are read directly after this wait, with no settling in between: tasks and
      // sleeps must be gone by the time the end is reported, not some time later.
      co_await client->ended();
      EXPECT_EQ(client->running_tasks(), 0u);
      EXPECT_EQ(clock.sleepers(), 0u);
    });
    client.reset();
  }
}

TEST_F(RelayTest, BroadcastSurvivesARelayRestart) {
  auto relay = std::make_unique<TestRelay>(io.get_executor());
  // The port is kept because the sender goes on trying the URL it was started with, so the second
  // relay has to listen in the same place.
  const auto port = relay->port();
  Origin publish, seen;
  auto broadcast = publish.create_broadcast("s1.hang");
  // The temporary group writer is destroyed at the end of this statement, which completes the
  // group after its single frame.
  broadcast.create_track("catalog.json").create_group(0).write_frame(bytes("cat"));
  auto sender = Client::start(io.get_executor(), relay->url(), fast_config(), publish, Origin());
  std::vector<bool> states;
  run([&]() -> async::Task<void> {
    auto& w = sender->connected();
    co_await until(w, [](bool c) { return c; });
    states.push_back(w.get());
    relay->stop();
    relay.reset();
    co_await until(w, [](bool c) { return !c; });
    states.push_back(w.get());
    relay = std::make_unique<TestRelay>(io.get_executor(), RelayOptions{.port = port});
    co_await until(w, [](bool c) { return c; });
    states.push_back(w.get());
    // The viewer starts only after the restart and talks to a relay object that has just been
    // built, so the catalog it reads must have been published again by the sender.
    auto viewer = Client::start(io.get_executor(), relay->url(), fast_config(), Origin(), seen);
    auto listener = seen.announced();
    auto remote = co_await announced(listener, "s1.hang");
    auto track = remote.subscribe("catalog.json");
    auto g = co_await track.next_group();
    auto frames = co_await read_group(std::move(*g));
    EXPECT_EQ(frames, std::vector<std::string>{"cat"});
  });
  EXPECT_EQ(states, (std::vector<bool>{true, false, true}));
}

TEST_F(RelayTest, GivesUpAfterTheReconnectTimeoutWithoutShowingTheQuery) {
  // A port nobody listens on: bind one and close it again.
  std::uint16_t port;
  {
    TestRelay probe(io.get_executor());
    port = probe.port();
  }
  settle();
  async::ManualClock clock;
  ClientConfig config = fast_config();
  config.reconnect_timeout = 200ms;
  config.clock = &clock;
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/live?token=secret#frag";
  auto client = Client::start(io.get_executor(), url, config, Origin(), Origin());
  const auto start = clock.now();
  std::string why;
  run([&]() -> async::Task<void> {
    for (;;) {
      // Either condition has to end this wait: after a failure the client normally sleeps before
      // the next try, but after the last one it ends and no sleeper appears.
      while (clock.sleepers() == 0 && !client->has_ended())
        co_await sleep_for(1ms);
      if (client->has_ended())
        break;
      clock.advance(10ms);
    }
    why = co_await client->ended();
  });
  // Failures at 0, 40, 120 and 280 ms: the first one past the limit ends the client.
  EXPECT_EQ(clock.now() - start, 280ms);
  EXPECT_THAT(why, ::testing::HasSubstr(
                       "couldn't connect to http://127.0.0.1:" + std::to_string(port) + "/live"));
  EXPECT_THAT(why, ::testing::Not(::testing::HasSubstr("secret")));
  EXPECT_FALSE(client->connected().get());
}

TEST_F(RelayTest, AFailureOfTheReconnectLoopItselfEndsTheClientWithThatError) {
  std::uint16_t port;
  {
    TestRelay probe(io.get_executor());
    port = probe.port();
  }
  settle();
  ClientConfig config = fast_config();
  // The first failed attempt draws the wait before the next one: the draw fails the loop.
  config.random = []() -> double { throw Error("no randomness to draw from"); };
  auto client = Client::start(io.get_executor(), "http://127.0.0.1:" + std::to_string(port), config,
                              Origin(), Origin());
  std::string why;
  // The exception thrown by the draw does not come out of this call; it arrives as the returned
  // text, like any other reason for ending.
  run([&]() -> async::Task<void> { why = co_await client->ended(); });
  EXPECT_THAT(why, ::testing::HasSubstr("no randomness to draw from"));
  EXPECT_TRUE(client->has_ended());
  EXPECT_FALSE(client->connected().get());
  EXPECT_EQ(client->running_tasks(), 0u);
}

TEST(RelayUrls, ClearTextOnlyForThisComputer) {
  asio::io_context io;
  // The address with extra labels behind it is a different host that merely begins like the
  // loopback one. Port 70979 is 65536 + 5443, so cutting it to 16 bits would quietly give 5443,
  // and the twenty-digit port does not even fit in 64 bits.
  const char* refused[] = {"http://relay.example.com/x?t=1", "ws://10.0.0.1/", "ftp://127.0.0.1/",
                           "not a url", "http://127.0.0.1.evil.example:8080/?t=1",
                           // Ports past the 16 bits of a port, or none at all, reach nothing.
                           "http://127.0.0.1:70979/?t=1", "http://127.0.0.1:0/?t=1",
                           "wss://relay.example.com:99999999999999999999/?t=1"};
  for (const char* url : refused) {
    try {
      // The refusal is thrown by the call itself: the io_context is never run in this test.
      Client::start(io.get_executor(), url, {}, Origin(), Origin());
      ADD_FAILURE() << url;
    } catch (const Error& e) {
      EXPECT_THAT(e.text(), ::testing::Not(::testing::HasSubstr("t=1")));
    }
  }
  for (const char* url : {"http://127.0.0.1:70979/", "https://relay.example.com:65536/"}) {
    try {
      parse_relay_url(url);
      ADD_FAILURE() << url;
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), "the relay URL is not a valid URL");
    }
  }
  // This is the highest port there is, one below the 65536 refused above.
  EXPECT_EQ(parse_relay_url("http://127.0.0.1:65535/").port, "65535");
  const char* accepted[] = {"http://127.0.0.1:9/", "ws://localhost:9/", "http://[::1]:9/",
                            "https://relay.example.com/anything?jwt=x", "wss://relay.example.com/"};
  // Passing means that start does not throw. With the io_context never run, no connection is made
  // before the client is closed.
  for (const char* url : accepted) {
    auto c = Client::start(io.get_executor(), url, {}, Origin(), Origin());
    c->close();
  }
}

TEST(Backoff, DoublesUpToTheCapWithJitterBetweenHalfAndAll) {
  using ms = std::chrono::milliseconds;
  Backoff top(1000ms, 5000ms, [] { return 1.0; });
  std::vector<ms> waits;
  for (int i = 0; i < 5; ++i)
    waits.push_back(top.next());
  // With a draw of 1.0 the full wait is used: 1000, 2000, 4000, then 8000 cut to the cap of 5000,
  // where it stays.
  EXPECT_EQ(waits, (std::vector<ms>{1000ms, 2000ms, 4000ms, 5000ms, 5000ms}));
  top.reset();
  EXPECT_EQ(top.next(), 1000ms);

  Backoff bottom(1000ms, 5000ms, [] { return 0.0; });
  waits.clear();
  for (int i = 0; i < 4; ++i)
    waits.push_back(bottom.next());
  // A draw of 0.0 gives half of each wait, and the cap is applied before halving: the fourth wait
  // goes from 8000 to 5000 to 2500 ms. Halving first would give 4000.
  EXPECT_EQ(waits, (std::vector<ms>{500ms, 1000ms, 2000ms, 2500ms}));
}

TEST(Tracks, GroupsMustIncreaseAndSubscribersStartAtTheCurrentGroup) {
  asio::io_context io;
  Origin origin;
  auto b = origin.create_broadcast("s1.hang");
  EXPECT_THROW(origin.create_broadcast("s1.hang"), Error);
  EXPECT_THROW(origin.create_broadcast("/bad"), Error);
  auto t = b.create_track("0.avc3");
  EXPECT_THROW(b.create_track("0.avc3"), Error);
  // A track may begin at a number other than zero. After 5, both 5 again and 3 are refused,
  // because a new group must be higher than the last.
  t.create_group(5).write_frame(bytes("k"));
  EXPECT_THROW(t.create_group(5), Error);
  EXPECT_THROW(t.create_group(3), Error);
  // Appending takes the number after the highest so far, hence 6; the refused calls above have not
  // used any up.
  auto g = t.append_group();
  EXPECT_EQ(g.sequence(), 6u);
  g.write_frame(bytes("x"));
  // Groups 5 and 6 both exist by now, and the subscriber starts at 6 without seeing 5. Without a
  // relay in between, the subscriber is counted at once.
  auto consumer = b.consume().subscribe("0.avc3");
  EXPECT_EQ(t.subscribers(), 1u);
  // With asio::detached an exception thrown by the coroutine is dropped, so this flag is what
  // shows that it reached its last line.
  bool done = false;
  asio::co_spawn(
      io,
      [&]() -> async::Task<void> {
        auto first = co_await consumer.next_group();
        EXPECT_EQ(first->sequence(), 6u);
        auto f = co_await first->read_frame();
        EXPECT_EQ(str(*f), "x");
        // Closing the track ends the subscription with an empty result rather than an error, which
        // is how a reader tells a finished track from a failed one.
        t.close();
        auto none = co_await consumer.next_group();
        EXPECT_FALSE(none);
        done = true;
      },
      asio::detached);
  io.run();
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace vellora::relay
