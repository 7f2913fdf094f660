// The fake service's own behaviour that the service-client tests do not already show.
#include "fake_service/fake_service.hpp"
#include "fake_service/fetch.hpp"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <future>

namespace vellora::fake {
namespace {

// The one-shot 503 is scripted after the standing reply yet is used first, and the query on that
// request doesn't keep it from matching "/a".
TEST(FakeService, ScriptOnceBeforeStandingAndUnscripted404) {
  FakeService service;
  apply_script(service, R"([
    {"method": "GET", "path": "/a", "body": {"n": 1}},
    {"method": "GET", "path": "/a", "status": 503, "text": "busy", "once": true},
    {"method": "DELETE", "path": "/b", "status": 204}
  ])");
  EXPECT_EQ(fetch(service.base() + "/a?x=1").status, 503);
  const auto standing = fetch(service.base() + "/a");
  EXPECT_EQ(standing.status, 200);
  EXPECT_EQ(standing.body, R"({"n":1})");
  EXPECT_EQ(fetch(service.base() + "/b", "DELETE").status, 204);
  // Only DELETE is scripted for "/b", so the same path with GET falls through to the 404.
  EXPECT_EQ(fetch(service.base() + "/b").status, 404);

  EXPECT_TRUE(service.wait_for_requests(4));
  // Four fetches were made, so waiting for a fifth has to run into its limit; 1 ms keeps that
  // short.
  EXPECT_FALSE(service.wait_for_requests(5, std::chrono::milliseconds(1)));
  const auto seen = service.requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].target, "/a?x=1");
  EXPECT_EQ(seen[0].path, "/a");
  EXPECT_EQ(seen[2].method, "DELETE");
}

TEST(FakeService, BadScriptsAreRefused) {
  FakeService service;
  // In turn: an object instead of an array, an entry that is no object, a missing method, a
  // negative status, cut-off JSON and empty text.
  for (const char* script : {"{}", "[1]", R"([{"path":"/a"}])",
                             R"([{"method":"GET","path":"/a","status":-1}])", "[", ""}) {
    EXPECT_THROW(apply_script(service, script), std::runtime_error) << script;
  }
}

TEST(FakeService, OtherwiseAnswersOnlyWhatNothingScriptedDoes) {
  FakeService service;
  service.on("GET", "/scripted", json(200, "scripted"));
  int asked = 0;
  service.otherwise([&](const Recorded& request) -> std::optional<Scripted> {
    // Put into the reply body as well, so the test can tell which call produced it: PUT "/kept" is
    // the first and GET "/kept" the second.
    ++asked;
    if (request.path == "/unknown")
      return std::nullopt;
    return json(201, request.method + " " + request.target + " " + std::to_string(asked));
  });
  EXPECT_EQ(fetch(service.base() + "/scripted").body, "scripted");
  const auto first = fetch(service.base() + "/kept?n=1", "PUT");
  EXPECT_EQ(first.status, 201);
  EXPECT_EQ(first.body, "PUT /kept?n=1 1");
  EXPECT_EQ(fetch(service.base() + "/kept").body, "GET /kept 2");
  EXPECT_EQ(fetch(service.base() + "/unknown").status, 404);
  // The scripted path never reached the function. "/unknown" did, and counts as the third call
  // although it gave no answer.
  EXPECT_EQ(asked, 3);
}

TEST(FakeService, BusyPortIsAnError) {
  FakeService first;
  // `first` is still listening on the port, so the second bind fails even though the constructor
  // sets reuse_address.
  EXPECT_THROW(FakeService second(first.port()), std::runtime_error);
}

TEST(FakeService, HeldRepliesWaitForTheirGate) {
  FakeService service;
  auto gate = std::make_shared<Gate>();
  Scripted held = json(200, "late");
  held.held_by = gate;
  service.once("GET", "/held", held);
  service.on("GET", "/free", json(200, "free"));
  // Fetched on another thread, since this call blocks until the gate opens.
  auto late = std::async(std::launch::async, [&] { return fetch(service.base() + "/held"); });
  // Makes sure the held request has reached the service before the next one is sent; otherwise
  // "/free" might simply have come first.
  ASSERT_TRUE(service.wait_for_requests(1));
  // Others are answered meanwhile.
  EXPECT_EQ(fetch(service.base() + "/free").body, "free");
  // A zero wait only looks at the state: timeout means the held reply has not come through yet.
  EXPECT_EQ(late.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  gate->open();
  EXPECT_EQ(late.get().body, "late");
}

TEST(RefusingPort, RefusesAndKeepsThePortFromOthers) {
  RefusingPort refusing;
  EXPECT_EQ(refusing.base(), "http://127.0.0.1:" + std::to_string(refusing.port()));
  // `fetch` leaves the status at 0 when curl fails, as it does on a refused connection.
  EXPECT_EQ(fetch(refusing.base() + "/").status, 0) << "nothing answers";
  // Linux shares a bound port only if both sockets set the reuse option, and RefusingPort does not
  // set it, so this bind fails.
  EXPECT_THROW(FakeService taken(refusing.port()), std::runtime_error);
}

// A room socket of the fake: hello with a token, then what it sends back as text.
struct RoomClient {
  // Never run, because the client makes only blocking calls. It must be declared before `ws`,
  // which is built on it.
  boost::asio::io_context io;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws{io};

  // Connects the TCP socket first, then upgrades it on `path`. These overloads take no error code,
  // so a failure throws and ends the test.
  RoomClient(std::uint16_t port, const std::string& path) {
    boost::asio::ip::tcp::resolver resolver(io);
    boost::asio::connect(ws.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
    ws.handshake("127.0.0.1:" + std::to_string(port), path);
    ws.text(true);
  }
  void send(const std::string& text) { ws.write(boost::asio::buffer(text)); }
  // The next text, or the error that ended the socket.
  std::string read(boost::system::error_code& error) {
    // A new buffer for each call, so the result holds exactly one message; it is empty when the
    // socket was closed.
    boost::beast::flat_buffer buffer;
    ws.read(buffer, error);
    return boost::beast::buffers_to_string(buffer.data());
  }
};

TEST(FakeService, RoomGreetsTheHostAndRefusesAnyoneElse) {
  FakeService service;
  apply_script(
      service,
      R"([{"room": [{"type": "roster", "people": []}, {"type": "requests", "requests": []}],
                              "token": "tok"}])");

  RoomClient stranger(service.port(), "/api/sessions/s1/room");
  stranger.send(R"({"type":"hello","host":"guess"})");
  boost::system::error_code error;
  // The wrong token gets no message, only the close, whose code is then available from `reason()`.
  stranger.read(error);
  EXPECT_EQ(error, boost::beast::websocket::error::closed);
  EXPECT_EQ(stranger.ws.reason().code, 4001);

  RoomClient host(service.port(), "/api/sessions/s1/room");
  // Sent ahead of the hello to show that a frame that isn't JSON neither ends the socket nor
  // spoils the greeting.
  host.send("ping");
  host.send(R"({"type":"hello","host":"tok"})");
  EXPECT_EQ(host.read(error), R"({"type":"roster","people":[]})");
  EXPECT_EQ(host.read(error), R"({"type":"requests","requests":[]})");
  host.send(R"({"type":"chat_send","body":"<b>hi</b>","broadcast":"screen-0.hang","stream_ms":5})");
  const auto added = host.read(error);
  // Looked for in parts, because the id and the time in the message change from run to run.
  EXPECT_NE(added.find(R"("type":"chat_add")"), std::string::npos) << added;
  EXPECT_NE(added.find(R"("body":"<b>hi</b>")"), std::string::npos) << added;
  EXPECT_NE(added.find(R"("host":true)"), std::string::npos) << added;

  std::vector<std::string> frames;
  for (const auto& r : service.requests()) {
    if (r.method == "WS")
      frames.push_back(r.body);
  }
  // One hello from the stranger, then ping, hello and chat_send from the host, which puts "ping"
  // at index 1.
  EXPECT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[1], "ping");
  // The upgrade request itself is recorded before its frames, so it comes first.
  EXPECT_EQ(service.requests().front().path, "/api/sessions/s1/room");
}

}  // namespace
}  // namespace vellora::fake
