// WebTransport sessions between a client and a server joined in memory: the extended CONNECT and
// its refusals, streams both ways with data, ends and resets, closing with a code and reason,
// the relay protocol riding on a session, and a plain GET.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/error.hpp"
#include "carriage/transport/harness.hpp"
#include "carriage/transport/pipe.hpp"
#include "carriage/webtransport/capsule.hpp"
#include "carriage/webtransport/connection.hpp"
#include "carriage/webtransport/get.hpp"
#include "carriage/webtransport/qpack.hpp"
#include "carriage/webtransport/request.hpp"
#include "carriage/webtransport/session.hpp"
#include "relay/model.hpp"
#include "relay/session.hpp"

namespace vellora::webtransport {
namespace {

using transport::testing::IoHarness;
using transport::testing::sleep_for;
using namespace std::chrono_literals;
using WebTransportSession = IoHarness;

Bytes bytes(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

async::Task<std::string> read_all(StreamPtr stream) {
  std::string out;
  while (auto chunk = co_await stream->read())
    out.append(chunk->begin(), chunk->end());
  co_return out;
}

// The raw QUIC pair under two sessions; "h3" is what the connection negotiated.
auto quic_pair(asio::io_context& io) {
  return transport::testing::mux_pair(io.get_executor(), "h3");
}

async::Task<void> accept_into(TransportPtr quic, ServerOptions options,
                              std::shared_ptr<Session>* out) {
  *out = co_await Session::accept(quic, std::move(options));
}

async::Task<std::shared_ptr<Session>> accepted(std::shared_ptr<Session>* slot) {
  while (!*slot)
    co_await sleep_for(1ms);
  co_return *slot;
}

TEST_F(WebTransportSession, ConnectsAgreesOnAProtocolAndCarriesStreamsBothWays) {
  auto [client_quic, server_quic] = quic_pair(io);
  std::shared_ptr<Session> server;
  run([&, cq = client_quic, sq = server_quic]() -> async::Task<void> {
    ServerOptions options;
    options.answer = [](const ConnectRequest& r) {
      // The server's own preference wins over the order of the offer.
      return Answer{.status = 200, .protocol = r.protocols.back()};
    };
    async::spawn(co_await asio::this_coro::executor, accept_into(sq, options, &server));
    ClientOptions opts{.authority = "relay.test:4443",
                       .path = "/room/a?jwt=t",
                       .protocols = {"moq-lite-04", "moq-lite-03"}};
    auto client = co_await Session::connect(cq, opts);
    auto here = co_await accepted(&server);
    EXPECT_EQ(here->request().authority, "relay.test:4443");
    EXPECT_EQ(here->request().path, "/room/a?jwt=t");
    EXPECT_THAT(here->request().protocols, ::testing::ElementsAre("moq-lite-04", "moq-lite-03"));
    EXPECT_EQ(client->protocol(), "moq-lite-03");
    EXPECT_EQ(here->protocol(), "moq-lite-03");
    EXPECT_EQ(client->id(), 0u);
    EXPECT_EQ(here->id(), 0u);

    // Client to server, bidirectional: data both ways, then FIN both ways.
    auto out = co_await client->open_bidi();
    co_await out->write(bytes("ping"));
    out->finish();
    auto in = co_await here->accept();
    EXPECT_EQ(in->id(), out->id());
    EXPECT_EQ(co_await read_all(in), "ping");
    co_await in->write(bytes("pong"));
    in->finish();
    EXPECT_EQ(co_await read_all(out), "pong");

    // Server to client, unidirectional: the stream ids stay QUIC's.
    auto uni = co_await here->open_uni();
    EXPECT_EQ(uni->id() & 3, 3u);
    co_await uni->write(bytes("group"));
    uni->finish();
    auto got = co_await client->accept();
    EXPECT_EQ(got->id(), uni->id());
    EXPECT_EQ(co_await read_all(got), "group");

    // A reset travels in HTTP/3's code space: the code the QUIC stream carries is the mapped one.
    auto doomed = co_await client->open_uni();
    co_await doomed->write(bytes("x"));
    doomed->reset(7);
    auto reset = co_await here->accept();
    std::string error;
    try {
      co_await read_all(reset);
    } catch (const Error& e) {
      error = e.what();
    }
    EXPECT_THAT(error, ::testing::HasSubstr(std::to_string(to_http3_error(7))));

    // Stopping a stream ends the writer's side.
    auto asked = co_await here->open_bidi();
    co_await asked->write(bytes("y"));
    auto stopped = co_await client->accept();
    stopped->stop(3);
    // The stop reaches the writer a moment later, however busy the machine: it writes until then.
    bool refused = false;
    for (int i = 0; i < 500 && !refused; ++i) {
      try {
        co_await asked->write(bytes("z"));
        co_await sleep_for(10ms);
      } catch (const Error&) {
        refused = true;
      }
    }
    EXPECT_TRUE(refused);
    client->close(0, "done");
    // The connections under the session end before the test does: no task of theirs is left.
    co_await cq->closed();
    co_await sq->closed();
  });
}

TEST_F(WebTransportSession, ClosingSendsTheCodeAndReasonAndEndsTheConnection) {
  auto [client_quic, server_quic] = quic_pair(io);
  std::shared_ptr<Session> server;
  run([&, cq = client_quic, sq = server_quic]() -> async::Task<void> {
    async::spawn(co_await asio::this_coro::executor, accept_into(sq, ServerOptions{}, &server));
    ClientOptions opts{.authority = "relay.test", .path = "/", .protocols = {"moq-lite-04"}};
    auto client = co_await Session::connect(cq, opts);
    auto here = co_await accepted(&server);
    EXPECT_EQ(here->protocol(), "moq-lite-04");  // the first offered, when the server has no say
    here->close(0x1234, "relay shutting down");
    EXPECT_EQ(co_await client->closed(), "session closed by peer: relay shutting down");
    EXPECT_EQ(client->peer_close().value_or(CloseSession{}).code, 0x1234u);
    EXPECT_EQ(co_await here->closed(), "relay shutting down");
    // Everything on a closed session fails, and the connection under it ends.
    bool failed = false;
    try {
      co_await client->open_bidi();
    } catch (const Error&) {
      failed = true;
    }
    EXPECT_TRUE(failed);
    co_await cq->closed();
    co_await sq->closed();
  });
}

TEST_F(WebTransportSession, AClosedSessionLeavesNoTaskBehindOnEitherSide) {
  std::weak_ptr<Session> client_left;
  std::weak_ptr<Session> server_left;
  std::weak_ptr<transport::Transport> client_quic_left;
  std::weak_ptr<transport::Transport> server_quic_left;
  {
    auto [client_quic, server_quic] = quic_pair(io);
    client_quic_left = client_quic;
    server_quic_left = server_quic;
    std::shared_ptr<Session> server;
    run([&, cq = client_quic, sq = server_quic]() -> async::Task<void> {
      async::spawn(co_await asio::this_coro::executor, accept_into(sq, ServerOptions{}, &server));
      ClientOptions opts{.authority = "relay.test", .path = "/", .protocols = {"moq-lite-04"}};
      auto client = co_await Session::connect(cq, opts);
      auto here = co_await accepted(&server);
      client_left = client;
      server_left = here;
      // Streams whose reading is under way when the session closes: one of the session that
      // nobody accepts, and a bare one that has not said yet what it is.
      auto unread = co_await client->open_uni();
      co_await unread->write(bytes("group"));
      auto bare = co_await cq->open_uni();
      Bytes half_a_type(1, 0x40);  // the first of a two-byte varint
      co_await bare->write(half_a_type);
      client->close(0, "done");
      EXPECT_EQ(co_await here->closed(), "session closed by peer: done");
      co_await cq->closed();
      co_await sq->closed();
    });
    server.reset();
  }
  // What is left to run ends without any clock moving, and takes the sessions, their HTTP/3
  // connections and the connections under those with it.
  io.restart();
  while (io.poll() > 0) {
  }
  EXPECT_TRUE(client_left.expired());
  EXPECT_TRUE(server_left.expired());
  EXPECT_TRUE(client_quic_left.expired());
  EXPECT_TRUE(server_quic_left.expired());
}

TEST_F(WebTransportSession, ASessionItsUsersDropWhileOpenGoesAndThePeerHearsOfIt) {
  auto [client_quic, server_quic] = quic_pair(io);
  std::shared_ptr<Session> server;
  run([&, cq = client_quic, sq = server_quic]() -> async::Task<void> {
    async::spawn(co_await asio::this_coro::executor, accept_into(sq, ServerOptions{}, &server));
    ClientOptions opts{.authority = "relay.test", .path = "/", .protocols = {"moq-lite-04"}};
    auto client = co_await Session::connect(cq, opts);
    auto here = co_await accepted(&server);
    std::weak_ptr<Session> watched = client;
    client.reset();
    EXPECT_TRUE(watched.expired()) << "the session's own tasks do not keep it";
    EXPECT_THAT(co_await here->closed(), ::testing::HasSubstr("session dropped"));
    co_await sq->closed();
  });
  server.reset();
}

// The client's half of a session written by hand over an HTTP/3 connection of its own, so that
// the test decides when it finishes the CONNECT stream.
struct RawSession {
  std::shared_ptr<Connection> h3;
  FrameStream frames;
};

async::Task<RawSession> raw_connect(TransportPtr quic) {
  auto h3 = Connection::start(co_await asio::this_coro::executor, quic, false);
  auto stream = co_await quic->open_bidi();
  const ConnectRequest request{.authority = "relay.test", .path = "/", .protocols = {"moql"}};
  co_await stream->write(
      encode_frame(frame_type::headers, encode_fields(connect_request(request))));
  FrameStream frames(stream, {});
  auto answer = co_await frames.next();
  if (!answer || response_status(decode_fields(answer->payload)) != 200)
    throw Error("the session was not accepted");
  co_return RawSession{h3, std::move(frames)};
}

TEST_F(WebTransportSession, AClosingSideWaitsForThePeerToFinishButNoLongerThanTheLinger) {
  struct Case {
    const char* name;
    bool peer_finishes;
    // The connection ends as the server's side of the CONNECT stream sees the peer's end, or
    // with the session's close when the linger runs out.
    const char* closed;
  };
  const Case cases[] = {
      {"the peer finishes its side", true, "connection closed by peer: session closed"},
      {"the peer stays silent", false, "connection closed by peer: bye"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [client_quic, server_quic] = quic_pair(io);
    async::ManualClock clock;
    std::shared_ptr<Session> server;
    run([&, cq = client_quic, sq = server_quic]() -> async::Task<void> {
      async::spawn(co_await asio::this_coro::executor,
                   accept_into(sq, ServerOptions{.clock = &clock}, &server));
      auto raw = co_await raw_connect(cq);
      auto& frames = raw.frames;
      auto here = co_await accepted(&server);
      here->close(5, "bye");
      // The close capsule arrives, then the end of the server's side.
      auto data = co_await frames.next();
      if (!data || data->type != frame_type::data)
        throw Error("no close capsule");
      std::vector<Capsule> capsules;
      CapsuleParser().feed(data->payload, capsules);
      if (capsules.size() != 1)
        throw Error("not one capsule");
      EXPECT_EQ(decode_close_session(capsules[0].payload), (CloseSession{5, "bye"}));
      EXPECT_EQ(co_await frames.next(), std::nullopt);
      if (c.peer_finishes) {
        // The server ends the connection at once, without its clock moving.
        frames.stream()->finish();
      } else {
        co_await transport::testing::until_sleeping(clock);
        clock.advance(kCloseLinger - 1ms);
        EXPECT_EQ(clock.sleepers(), 1u) << "the linger ended early";
        clock.advance(1ms);
      }
      EXPECT_EQ(co_await cq->closed(), c.closed);
    });
  }
}

TEST_F(WebTransportSession, RefusalsOfTheServerReachTheClient) {
  struct Case {
    Answer answer;
    std::vector<std::string> offered;
    std::string error;
    unsigned status;
  };
  const std::vector<Case> cases = {
      {{.status = 403}, {"moq-lite-04"}, "answered the WebTransport request with 403", 403},
      {{.status = 401}, {"moq-lite-04"}, "with 401", 401},
      {{.status = 503}, {}, "with 503", 503},
  };
  for (const auto& c : cases) {
    auto [client_quic, server_quic] = quic_pair(io);
    std::shared_ptr<Session> server;
    run([&, cq = client_quic, sq = server_quic]() -> async::Task<void> {
      ServerOptions options;
      options.answer = [&](const ConnectRequest&) { return c.answer; };
      async::spawn(co_await asio::this_coro::executor, accept_into(sq, options, &server));
      try {
        ClientOptions opts{.authority = "r", .path = "/", .protocols = c.offered};
        co_await Session::connect(cq, opts);
        ADD_FAILURE() << "the session opened";
      } catch (const ConnectRefused& e) {
        EXPECT_EQ(e.status(), c.status);
        EXPECT_THAT(e.what(), ::testing::HasSubstr(c.error));
      }
      cq->close(0, "test over");
      co_await cq->closed();
      co_await sq->closed();
    });
  }
}

// Answers the client's SETTINGS with `settings` and its requests with `answer`, raw.
async::Task<void> raw_server(TransportPtr quic, Settings settings, Fields answer, Bytes body) {
  auto control = co_await quic->open_uni();
  Bytes preface = transport::encode_varint(stream_type::control);
  Bytes frame = encode_settings(settings);
  preface.insert(preface.end(), frame.begin(), frame.end());
  co_await control->write(std::move(preface));
  for (;;) {
    auto stream = co_await quic->accept();
    if (stream->id() & 2)
      continue;  // the client's control and QPACK streams
    FrameStream frames(stream, {});
    auto request = co_await frames.next();
    Bytes reply = encode_frame(frame_type::headers, encode_fields(answer));
    Bytes data = encode_frame(frame_type::data, body);
    reply.insert(reply.end(), data.begin(), data.end());
    // A frame of a reserved type between the two DATA frames is skipped by the reader.
    Bytes grease = encode_frame(0x21, bytes("zz"));
    reply.insert(reply.end(), grease.begin(), grease.end());
    reply.insert(reply.end(), data.begin(), data.end());
    co_await stream->write(std::move(reply));
    stream->finish();
  }
}

TEST_F(WebTransportSession, TheClientChecksTheServersSettingsAndChoice) {
  struct Case {
    Settings settings;
    Fields answer;
    std::string error;
  };
  const Settings good{{{setting::enable_connect_protocol, 1}, {setting::webtransport_draft02, 1}}};
  const std::vector<Case> cases = {
      {Settings{{{setting::webtransport_draft02, 1}}}, {{":status", "200"}}, "extended CONNECT"},
      {Settings{{{setting::enable_connect_protocol, 1}}},
       {{":status", "200"}},
       "not offer WebTransport"},
      {good, {{":status", "200"}, {"wt-protocol", "\"moq-lite-99\""}}, "was not offered"},
      {good, {{":status", "2x0"}}, "not a number"},
      {good, {{"Content-Type", "x"}, {":status", "200"}}, "lower case"},
  };
  for (const auto& c : cases) {
    auto [client_quic, server_quic] = quic_pair(io);
    run([&, cq = client_quic, sq = server_quic]() -> async::Task<void> {
      async::spawn(co_await asio::this_coro::executor,
                   raw_server(sq, c.settings, c.answer, Bytes{}));
      try {
        ClientOptions opts{.authority = "r", .path = "/", .protocols = {"moq-lite-04"}};
        co_await Session::connect(cq, opts);
        ADD_FAILURE() << "the session opened";
      } catch (const Error& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr(c.error));
      }
      cq->close(0, "test over");
      co_await cq->closed();
      co_await sq->closed();
    });
  }
}

TEST_F(WebTransportSession, APlainGetReadsTheWholeAnswer) {
  auto [client_quic, server_quic] = quic_pair(io);
  run([&, cq = client_quic, sq = server_quic]() -> async::Task<void> {
    const Fields answer = {{":status", "200"}, {"content-type", "text/plain"}};
    auto here = co_await asio::this_coro::executor;
    async::spawn(here, raw_server(sq, Settings{}, answer, bytes("hello ")));
    auto response = co_await http_get(cq, "localhost:4433", "/index.html");
    EXPECT_EQ(response.status, 200u);
    EXPECT_EQ(find_field(response.fields, "content-type"), "text/plain");
    EXPECT_EQ(std::string(response.body.begin(), response.body.end()), "hello hello ");
    bool refused = false;
    try {
      co_await http_get(cq, "localhost:4433", "/", 4);
    } catch (const Error& e) {
      refused = true;
      EXPECT_THAT(e.what(), ::testing::HasSubstr("larger than 4 bytes"));
    }
    EXPECT_TRUE(refused);
    cq->close(0, "test over");
    co_await cq->closed();
    co_await sq->closed();
  });
}

TEST_F(WebTransportSession, TheServerAnswersOtherRequestsAndStillOpensTheSession) {
  auto [client_quic, server_quic] = quic_pair(io);
  std::shared_ptr<Session> server;
  run([&, cq = client_quic, sq = server_quic]() -> async::Task<void> {
    async::spawn(co_await asio::this_coro::executor, accept_into(sq, ServerOptions{}, &server));
    // A GET, written by hand: the session's own connection comes later on this QUIC connection.
    auto get = co_await cq->open_bidi();
    Bytes request =
        encode_frame(frame_type::headers, encode_fields(get_request("relay.test", "/cert")));
    co_await get->write(std::move(request));
    get->finish();
    FrameStream answer(get, {});
    auto headers = co_await answer.next();
    if (!headers)
      throw Error("no answer");
    EXPECT_EQ(response_status(decode_fields(headers->payload)), 404u);
    EXPECT_FALSE(co_await answer.next());
    // A broken CONNECT is reset; the connection goes on.
    auto broken = co_await cq->open_bidi();
    const Fields fields = {
        {":method", "CONNECT"}, {":protocol", "webtransport"}, {":scheme", "https"}};
    Bytes frame = encode_frame(frame_type::headers, encode_fields(fields));
    co_await broken->write(std::move(frame));
    bool reset = false;
    try {
      co_await read_all(broken);
    } catch (const Error& e) {
      reset = true;
      EXPECT_THAT(e.what(),
                  ::testing::HasSubstr(std::to_string(static_cast<int>(H3Error::message_error))));
    }
    EXPECT_TRUE(reset);
    ClientOptions opts{.authority = "relay.test", .path = "/", .protocols = {"moq-lite-04"}};
    auto client = co_await Session::connect(cq, opts);
    auto here = co_await accepted(&server);
    EXPECT_EQ(here->id(), client->id());
    client->close(0, "done");
    // The connections under the session end before the test does: no task of theirs is left.
    co_await cq->closed();
    co_await sq->closed();
  });
}

async::Task<void> run_session(std::shared_ptr<relay::Session> session) {
  co_await session->run();
}

async::Task<void> accept_moq(TransportPtr quic, relay::Origin consume,
                             std::shared_ptr<relay::Session>* out) {
  auto wt = co_await Session::accept(quic, {});
  relay::SessionOptions options;
  options.consume = consume;
  auto session = co_await relay::Session::accept(wt, std::move(options));
  *out = session;
  co_await session->run();
}

TEST_F(WebTransportSession, CarriesTheRelayProtocol) {
  auto [client_quic, server_quic] = quic_pair(io);
  relay::Origin publish, seen;
  auto broadcast = publish.create_broadcast("s1.hang");
  auto catalog = broadcast.create_track("catalog.json");
  {
    auto g = catalog.create_group(3);
    g.write_frame(bytes("{\"v\":1}"));
  }
  std::shared_ptr<relay::Session> relay_side;
  run([&, cq = client_quic, sq = server_quic]() -> async::Task<void> {
    async::spawn(co_await asio::this_coro::executor, accept_moq(sq, seen, &relay_side));
    ClientOptions opts{.authority = "r", .path = "/", .protocols = {"moq-lite-04", "moql"}};
    auto wt = co_await Session::connect(cq, opts);
    relay::SessionOptions options;
    options.publish = publish;
    auto session = co_await relay::Session::connect(wt, std::move(options));
    EXPECT_EQ(session->version(), relay::Version::lite04);
    async::spawn(co_await asio::this_coro::executor, run_session(session));
    auto listener = seen.announced();
    for (;;) {
      auto a = co_await listener.next();
      if (!a)
        throw Error("the origin closed");
      if (a->path != "s1.hang" || !a->broadcast)
        continue;
      auto track = a->broadcast->subscribe("catalog.json");
      auto group = co_await track.next_group();
      EXPECT_EQ(group->sequence(), 3u);
      auto frame = co_await group->read_frame();
      if (!frame || !*frame)
        throw Error("the group ended empty");
      EXPECT_EQ(std::string((*frame)->begin(), (*frame)->end()), "{\"v\":1}");
      break;
    }
    session->close("done");
    cq->close(0, "test over");
    co_await cq->closed();
    co_await sq->closed();
  });
}

}  // namespace
}  // namespace vellora::webtransport
