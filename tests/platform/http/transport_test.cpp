/*
 * Drives the curl client against servers on the loopback interface and checks both ends: what the
 * caller receives and what the service recorded. Most tests script replies on a FakeService, build
 * a Request and run it through fetch, which turns a reply or a Failure into one Outcome to
 * compare. RawServer stands in where the reply must carry no length. The cancel test calls the
 * client directly, because fetch passes no cancel flag.
 */
#include "platform/http/transport.hpp"

#include "platform/http/curl.hpp"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <string>
#include <thread>
#include <vector>

#include "fake_service/fake_service.hpp"

namespace vellora::platform::http {
namespace {

using ::testing::HasSubstr;

struct Outcome {
  // Stays default when perform throws, since the assignment is then skipped; what the head
  // callback saw is still in totals.
  Head head;
  std::string body;
  // One entry for each call of the head callback, so its size tells how often a head was
  // delivered; nullopt means the length was not known.
  std::vector<std::optional<std::uint64_t>> totals;
  // Every link of the failure, or empty.
  std::string failure;
  // Copied from the Failure, so it means something only when failure is not empty.
  bool after_head = false;
};

// Opens a client for each call and catches only Failure, so another exception still fails the
// calling test. Bytes delivered before a failure stay in the body.
Outcome fetch(Request request, Limits limits = {}) {
  const auto client = curl::curl_transport()->open(limits);
  Outcome outcome;
  Receiver receiver{[&](const Head& head) { outcome.totals.push_back(head.length); },
                    [&](std::string_view data) { outcome.body.append(data); }};
  try {
    outcome.head = client->perform(request, receiver);
  } catch (const Failure& e) {
    outcome.failure = e.text();
    outcome.after_head = e.after_head();
  }
  return outcome;
}

Request get(std::string url) {
  Request request;
  request.url = std::move(url);
  return request;
}

fake::Scripted redirect(int status, std::string location) {
  fake::Scripted moved;
  moved.status = status;
  moved.headers.emplace_back("location", std::move(location));
  return moved;
}

TEST(Hosts, ClearTextOnlyToAHostThatIsThisMachineByItsForm) {
  // The refused addresses below reuse this service's port where they can, so a connection that
  // reached it by mistake would show in the request count.
  fake::FakeService service;
  service.on("GET", "/x", fake::json(200, "{}"));
  const auto port = std::to_string(service.port());
  EXPECT_EQ(fetch(get("http://localhost:" + port + "/x")).head.status, 200);
  EXPECT_EQ(fetch(get("HTTP://127.0.0.1:" + port + "/x")).head.status, 200);
  // Each of these would reach another machine, or a name a resolver may point anywhere.
  for (const auto& address :
       {"http://127.0.0.1.evil.example:" + port + "/x", "http://127.0.0.1x:" + port + "/x",
        "http://0127.0.0.1:" + port + "/x", std::string("http://192.0.2.1:9/x")}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(fetch(get(address)).failure, "plain http is only used with a loopback host");
  }
  EXPECT_EQ(fetch(get("file:///etc/hostname")).failure, "not an absolute http or https address");
  // Just the two successful fetches arrived; the refusals came before anything was sent here.
  EXPECT_EQ(service.requests().size(), 2u);
}

TEST(Redirects, EveryHopKeepsTheRulesOfTheFirst) {
  fake::FakeService service;
  // Same host but another port, which makes it another origin.
  fake::FakeService other;
  other.on("POST", "/steal", fake::json(200, R"({"token":"attacker"})"));
  other.on("GET", "/steal", fake::json(200, R"({"token":"attacker"})"));
  other.on("GET", "/cdn/file", fake::json(200, "payload"));
  service.on("POST", "/api/here", fake::json(200, "here"));
  service.on("GET", "/api/here", fake::json(200, "here"));
  service.on("POST", "/to-other", redirect(307, other.base() + "/steal"));
  service.on("GET", "/to-other", redirect(302, other.base() + "/steal"));
  service.on("GET", "/to-cdn", redirect(302, other.base() + "/cdn/file"));
  service.on("POST", "/to-remote", redirect(307, "http://192.0.2.1:9/steal"));
  service.on("GET", "/to-lookalike", redirect(302, "http://127.0.0.1.evil.example:9/steal"));
  service.on("POST", "/same-307", redirect(307, "/api/here"));
  service.on("POST", "/same-303", redirect(303, "/api/here"));
  service.on("GET", "/loop", redirect(302, "/loop"));

  Request code;
  code.method = Method::post;
  code.content_type = "application/json";
  code.body = R"({"otp":"123456"})";
  Request signed_in = get("");
  signed_in.bearer = "secret-token";
  // Takes the request by value, so the shared ones keep their fields, and fills in the address
  // that signed_in leaves empty.
  const auto with = [&](Request request, std::string path) {
    request.url = service.base() + path;
    return fetch(std::move(request));
  };
  const auto refused = [](std::string to, std::string why) {
    return "redirect to " + to + " refused: " + why;
  };

  // Within the origin a request keeps its body and credential (307) or becomes a GET (303).
  Request both = code;
  both.bearer = "secret-token";
  EXPECT_EQ(with(both, "/same-307").body, "here");
  EXPECT_EQ(with(code, "/same-303").body, "here");
  auto seen = service.requests();
  // Each redirect costs two requests: 0 and 1 are the 307 and its target, 2 and 3 the 303 and its
  // target. The assertion stops the test before the indexes below could run past the end.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].body, *code.body);
  EXPECT_EQ(seen[1].header("authorization"), "Bearer secret-token");
  EXPECT_EQ(seen[3].method, "GET");
  EXPECT_EQ(seen[3].body, "");
  // The content type goes together with the body it described.
  EXPECT_EQ(seen[3].header("content-type"), std::nullopt);

  // A request without body or credential may go to another origin (a download's mirror).
  const auto mirrored = with(get(""), "/to-cdn");
  EXPECT_EQ(mirrored.body, "payload");
  // The head reports the address that finally answered, not the one asked for.
  EXPECT_EQ(mirrored.head.url, other.base() + "/cdn/file");
  // Forgets the permitted download, so the check after the loop counts only what the refused cases
  // sent.
  other.clear_requests();

  // The first case has a body and the second only a credential; either one ties a request to its
  // origin. The /to-remote case breaks both rules, and its expected text shows that the plain http
  // rule is the one reported. The lookalike case has neither body nor credential, so the host
  // alone must refuse it.
  const std::tuple<Request, std::string, std::string> cases[] = {
      {code, "/to-other",
       refused(other.base() + "/steal",
               "a request with a body or a credential stays with its origin")},
      {signed_in, "/to-other",
       refused(other.base() + "/steal",
               "a request with a body or a credential stays with its origin")},
      {code, "/to-remote",
       refused("http://192.0.2.1:9/steal", "plain http is only used with a loopback host")},
      {get(""), "/to-lookalike",
       refused("http://127.0.0.1.evil.example:9/steal",
               "plain http is only used with a loopback host")},
      {get(""), "/loop", "too many redirects (more than 10)"},
  };
  for (const auto& [request, path, want] : cases) {
    SCOPED_TRACE(path);
    const auto outcome = with(request, path);
    EXPECT_EQ(outcome.failure, want);
    // The redirect's own head does not count as the reply's head, and its body is not handed over.
    EXPECT_FALSE(outcome.after_head);
    EXPECT_TRUE(outcome.body.empty());
  }
  EXPECT_TRUE(other.requests().empty());
}

std::string gzip(const std::string& data) {
  z_stream stream{};
  // Adding 16 to the window bits of 15 makes zlib write a gzip wrapper instead of its own,
  // matching the content encoding declared below.
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  // The bound is large enough for the whole output, so one deflate call with Z_FINISH completes
  // it; the resize then drops the unused tail.
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

TEST(Bodies, ABodyIsTakenUpToItsLimitAfterDecoding) {
  fake::FakeService service;
  // Exactly the limit must pass and one byte more must fail, which fixes the limit as inclusive.
  const std::string whole(kBodyLimit, 'a');
  const std::string over(kBodyLimit + 1, 'a');
  service.on("GET", "/whole", fake::Scripted{.status = 200, .body = whole});
  service.on("GET", "/over", fake::Scripted{.status = 200, .body = over});
  // A few kilobytes on the wire that would expand past the limit.
  fake::Scripted bomb{.status = 200, .body = gzip(over)};
  // Keeps the case meaningful: the wire size is far below the limit, so only counting decoded
  // bytes can refuse it.
  ASSERT_LT(bomb.body.size(), 100000u);
  bomb.headers.emplace_back("content-encoding", "gzip");
  service.on("GET", "/bomb", bomb);
  fake::Scripted small{.status = 200, .body = gzip("{\"name\":\"Ann\"}")};
  small.headers.emplace_back("content-encoding", "gzip");
  service.on("GET", "/small", small);

  EXPECT_EQ(fetch(get(service.base() + "/whole")).body.size(), whole.size());
  EXPECT_EQ(fetch(get(service.base() + "/small")).body, "{\"name\":\"Ann\"}");
  for (const auto* path : {"/over", "/bomb"}) {
    SCOPED_TRACE(path);
    const auto outcome = fetch(get(service.base() + path));
    EXPECT_EQ(outcome.failure, "the reply body is larger than 16 MiB");
    EXPECT_TRUE(outcome.after_head);
    // Data may have been delivered before the refusal, but not beyond the limit.
    EXPECT_LE(outcome.body.size(), kBodyLimit);
  }
  // A stream to a file takes what it is sent.
  auto unlimited = get(service.base() + "/over");
  // With no limit set, the same reply that failed above arrives whole, one byte over 16 MiB.
  unlimited.body_limit = std::nullopt;
  unlimited.compressed = false;
  EXPECT_EQ(fetch(unlimited).body.size(), over.size());
}

TEST(Bodies, ABodyThatStopsComingIsAFailureAfterTheHead) {
  fake::FakeService service;
  fake::Scripted stalled = fake::json(200, R"({"dev_code":"123456"})");
  stalled.stall_body = true;
  service.on("POST", "/slow", stalled);
  Request request;
  request.method = Method::post;
  request.url = service.base() + "/slow";
  Limits limits;
  limits.stall = std::chrono::seconds(1);
  const auto outcome = fetch(request, limits);
  // The head was delivered once before the silence, so the timeout fell in the body.
  EXPECT_EQ(outcome.totals.size(), 1u);
  EXPECT_TRUE(outcome.after_head);
  EXPECT_THAT(outcome.failure, ::testing::StartsWith("operation timed out: "));
}

TEST(Headers, AValueWithALineBreakOrNulIsNeverSent) {
  fake::FakeService service;
  service.on("GET", "/x", fake::json(200, "{}"));
  // Written out unchecked, the first value would end the header block and begin a second request
  // on the same connection.
  const std::string bad[] = {"TOK\r\nX-Evil: 1\r\n\r\nGET /smuggled HTTP/1.1", "TOK\nX", "TOK\rX",
                             std::string("T\0K", 3)};
  for (const auto& value : bad) {
    auto bearer = get(service.base() + "/x");
    bearer.bearer = value;
    EXPECT_EQ(fetch(bearer).failure, "a header value holds a line break or NUL");
    auto typed = get(service.base() + "/x");
    typed.method = Method::post;
    typed.body = "{}";
    typed.content_type = value;
    EXPECT_EQ(fetch(typed).failure, "a header value holds a line break or NUL");
  }
  // Both the bearer and the content type are checked before anything is sent.
  EXPECT_TRUE(service.requests().empty());
  auto fine = get(service.base() + "/x");
  // A tab and a space are ordinary in a header value, so the check must let them through.
  fine.bearer = "TOK\tWITH SPACE";
  EXPECT_EQ(fetch(fine).body, "{}");
}

TEST(Bodies, AReplyThatTricklesInIsCutWhenItsTimeIsUp) {
  fake::FakeService service;
  // Twenty bytes a second: never slow enough for the stall limit, and 10 s to the end.
  fake::Scripted trickling = fake::json(200, "{\"name\":\"" + std::string(190, 'a') + "\"}");
  trickling.trickle = std::chrono::milliseconds(50);
  service.on("GET", "/trickle", trickling);
  fake::Scripted short_one = fake::json(200, "{}");
  short_one.trickle = std::chrono::milliseconds(50);
  service.on("GET", "/short", short_one);
  Limits limits;
  // Bounds the whole reply however steadily it comes. About 40 bytes fit in 2 s, while the
  // two-byte reply needs only about 100 ms.
  limits.reply = std::chrono::seconds(2);

  const auto cut = fetch(get(service.base() + "/trickle"), limits);
  EXPECT_TRUE(cut.after_head);
  EXPECT_EQ(cut.failure, "operation timed out: the whole reply did not arrive within 2 s");
  EXPECT_LT(cut.body.size(), 200u);
  EXPECT_EQ(fetch(get(service.base() + "/short"), limits).body, "{}");
}

// Answers one connection with `head` and `body` as given, then closes it: for an answer that the
// loopback service never gives (no length, the body ending with the connection).
class RawServer {
 public:
  // The port is left at zero, so the system picks a free one and getsockname reads it back.
  // Listening starts before the constructor returns, so a client may connect at once, even before
  // the thread reaches accept.
  RawServer(std::string head, std::string body) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 1);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // The head's lines must each end in a line break already; the one added here forms the blank
    // line before the body. The thread keeps its own copy of the answer.
    thread_ = std::thread([this, answer = head + "\r\n" + body] {
      const int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0)
        return;
      std::string request;
      char buffer[1024];
      // Reads up to the blank line that ends the request head, which may come in pieces. Closing
      // with unread input could reset the connection and lose the answer.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(connection, buffer, sizeof buffer);
        if (n <= 0)
          break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      std::size_t sent = 0;
      // A write may take only part of the answer, so the rest is sent from where it stopped.
      while (sent < answer.size()) {
        const ssize_t n = ::write(connection, answer.data() + sent, answer.size() - sent);
        if (n <= 0)
          break;
        sent += static_cast<std::size_t>(n);
      }
      ::close(connection);
    });
  }
  ~RawServer() {
    // The thread uses the listener, so it must finish before the close. A test has to connect
    // once, or this waits in accept.
    thread_.join();
    ::close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/u"; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST(Bodies, WithoutALengthTheTotalIsUnknown) {
  const std::string body(300000, 'b');
  RawServer server("HTTP/1.1 200 OK\r\nConnection: close\r\n", body);
  const auto outcome = fetch(get(server.url()));
  EXPECT_EQ(outcome.head.status, 200);
  EXPECT_EQ(outcome.head.reason, "OK");
  EXPECT_EQ(outcome.body, body);
  // One head arrived, and its length is unknown rather than zero.
  EXPECT_EQ(outcome.totals, (std::vector<std::optional<std::uint64_t>>{std::nullopt}));
}

TEST(Cancel, ACancelledTransferEndsSoon) {
  fake::FakeService service;
  fake::Scripted silent;
  silent.never_answer = true;
  service.on("GET", "/silent", silent);
  std::atomic<bool> cancelled{false};
  // Waits until the service has the request, so the flag is raised during a running transfer and
  // not before it starts.
  std::thread canceller([&] {
    service.wait_for_requests(1);
    cancelled = true;
  });
  const auto client = curl::curl_transport()->open();
  EXPECT_THROW(client->perform(get(service.base() + "/silent"), {}, &cancelled), Cancelled);
  // The thread refers to the service and the flag by reference, so it must end before they go out
  // of scope.
  canceller.join();
}

}  // namespace
}  // namespace vellora::platform::http
