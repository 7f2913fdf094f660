/*
 * Sends requests through an API context or an HttpClient and checks what the service received,
 * what reply came back and how a failure reads. The curl transport is pointed at a scripted
 * loopback service, at a port or listener that takes no connection, or at addresses it must
 * refuse; the last test uses a fake transport that delivers scripted chunks. Replies are scripted
 * before the request is sent, and the recorded requests are read afterwards. send_failure turns an
 * expected exception into an Error whose links run from the outermost message to the cause.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/system/system_error.hpp>
#include <string>
#include <vector>

#include "api/context.hpp"
#include "api/reply.hpp"
#include "api/run.hpp"
#include "base/async.hpp"
#include "base/async/blocking_pool.hpp"
#include "base/error.hpp"
#include "fake_service/fake_service.hpp"
#include "platform/http/fake.hpp"
#include "support/curl_transport.hpp"
#include "support/eventually.hpp"

namespace vellora::api {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using vellora::testing::run;

// Each run() ends before the next request starts, so seen[i] below is the i-th request sent. The
// signed-out request sits second, between requests that carry the token.
TEST(Requests, AddressMethodTokenAndBody) {
  fake::FakeService service;
  service.on("GET", "/api/account/profile", fake::json(200, R"({"name":"A"})"));
  service.on("PUT", "/api/account/profile/photo", fake::json(200, "{}"));
  service.on("POST", "/api/account/scheduled", fake::json(200, "{}"));
  // The target is scripted with its escape, and the same text is expected at the service. Decoding
  // %2F on the way would turn one path segment, a/b, into two.
  service.on("DELETE", "/api/account/scheduled/a%2Fb", fake::json(200, "null"));

  auto signed_in = make_account_api_context(vellora::testing::curl_transport(),
                                            "HTTP" + service.base().substr(4) + "///", "tok-123");
  auto signed_out =
      make_account_api_context(vellora::testing::curl_transport(), service.base(), std::nullopt);
  EXPECT_EQ(signed_in.base, "HTTP" + service.base().substr(4));

  auto reply = run(signed_in.send(signed_in.request(Method::get, "/api/account/profile"),
                                  Reach::unreachable_at));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"name":"A"})");
  // The scheme is matched without case; the address that answered is given normalised.
  EXPECT_EQ(reply.url, service.base() + "/api/account/profile");
  EXPECT_EQ(reply.header("Content-Type"), "application/json");

  run(signed_out.send(signed_out.request(Method::get, "/api/account/profile"),
                      Reach::unreachable_at));
  auto photo = signed_in.request(Method::put, "/api/account/profile/photo");
  photo.content_type = "image/png";
  // The length is needed because the fifth byte is NUL. Built from the literal alone, the string
  // would end after four bytes, and the check that binary bodies arrive whole would prove nothing.
  photo.body = std::string("\x89PNG\0\1", 6);
  run(signed_in.send(photo, Reach::unreachable_at));
  // The keys are given in neither insertion-independent nor sorted order, so the body checked
  // below shows the sorting and not the order of this list.
  const auto fields = json::Value::object({{"record", true}, {"approve", false}, {"Zed", 1}});
  run(signed_in.send(signed_in.fields_request(Method::post, "/api/account/scheduled", fields),
                     Reach::unreachable_at));
  run(signed_in.send(signed_in.request(Method::del, "/api/account/scheduled/a%2Fb"),
                     Reach::unreachable_at));

  const auto seen = service.requests();
  // An ASSERT, because the indexing below would run past the end if a request were missing.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/api/account/profile");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer tok-123");
  EXPECT_EQ(seen[0].body, "");
  // Without a token the header is absent altogether, not sent with an empty value.
  EXPECT_EQ(seen[1].header("authorization"), std::nullopt);
  EXPECT_EQ(seen[2].method, "PUT");
  EXPECT_EQ(seen[2].header("content-type"), "image/png");
  EXPECT_EQ(seen[2].body, std::string("\x89PNG\0\1", 6));
  EXPECT_EQ(seen[3].method, "POST");
  EXPECT_EQ(seen[3].header("content-type"), "application/json");
  // Keys in ascending byte order: upper case first.
  EXPECT_EQ(seen[3].body, R"({"Zed":1,"approve":false,"record":true})");
  EXPECT_EQ(seen[4].method, "DELETE");
  EXPECT_EQ(seen[4].target, "/api/account/scheduled/a%2Fb");
  // The content type goes with a body, so a DELETE without one names no type.
  EXPECT_EQ(seen[4].header("content-type"), std::nullopt);
  // libcurl can add "Expect: 100-continue" to an upload by itself and then wait for the service's
  // consent before sending the body. None of the five requests may carry it.
  for (const auto& request : seen)
    EXPECT_EQ(request.header("expect"), std::nullopt);
}

// A POST without a body is still a POST: it arrives with no bytes and no content type, but with
// its token.
TEST(Requests, PostWithoutBodySendsNone) {
  fake::FakeService service;
  auto context =
      make_account_api_context(vellora::testing::curl_transport(), service.base(), "host-token");
  service.on("POST", "/api/sessions/s1/stop", fake::Scripted{});
  run(context.send(context.request(Method::post, "/api/sessions/s1/stop"), Reach::bare));
  const auto seen = service.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, "");
  EXPECT_EQ(seen[0].header("content-type"), std::nullopt);
  EXPECT_EQ(seen[0].header("authorization"), "Bearer host-token");
}

// Sends a GET that is expected to fail and hands back the Error it threw, so that a test can look
// at the links. An exception of another type passes through and fails the test by itself.
Error send_failure(ApiContext& context, std::string_view path, Reach reach) {
  try {
    run(context.send(context.request(Method::get, path), reach));
  } catch (const Error& e) {
    return e;
  }
  // ADD_FAILURE lets the function go on to return a value; the fatal FAIL and ASSERT macros
  // compile only in functions returning void.
  ADD_FAILURE() << "the request went through";
  return Error("none");
}

TEST(TransportFailures, ContextTextsNameTheBase) {
  // One refused connection is reported in the three ways a caller can choose with Reach. The
  // context gets the base with a trailing slash, and the texts must quote it without that slash.
  const fake::RefusingPort closed;
  const auto base = closed.base();
  auto context =
      make_account_api_context(vellora::testing::curl_transport(), base + "/", "secret-token");

  const auto unreachable = send_failure(context, "/api/account/profile", Reach::unreachable_at);
  // Three links are the least that is expected: the text chosen by Reach, the sending error with
  // the full address, and the cause beneath it.
  ASSERT_GE(unreachable.links().size(), 3u);
  EXPECT_EQ(unreachable.links()[0], "session API unreachable at " + base);
  EXPECT_EQ(unreachable.links()[1],
            "error sending request for url (" + base + "/api/account/profile)");

  const auto reach = send_failure(context, "/api/sessions/x/files", Reach::couldnt_reach);
  EXPECT_EQ(reach.links()[0], "couldn't reach " + base);

  // Reach::bare puts no text in front, so the message starts with the sending error itself.
  const auto bare = send_failure(context, "/api/sessions/x/stop", Reach::bare);
  EXPECT_THAT(bare.text(), StartsWith("error sending request for url ("));

  // The token was set on the context, yet none of the three texts may show it, since error texts
  // can end up on a screen or in a log.
  for (const auto& e : {unreachable, reach, bare}) {
    EXPECT_THAT(e.text(), Not(HasSubstr("secret-token")));
  }
}

// Both failures come after a connection was made: one service closes it without a reply, the other
// keeps it open and stays silent. They read like a service that can't be reached.
TEST(TransportFailures, HangUpAndStallAreFailures) {
  fake::FakeService service;
  fake::Scripted hang_up;
  hang_up.hang_up = true;
  fake::Scripted silent;
  silent.never_answer = true;
  service.on("GET", "/hang-up", hang_up);
  service.on("GET", "/silent", silent);
  Limits limits;
  // Shortened so that the silent case ends after about a second instead of the usual stall limit.
  limits.stall = std::chrono::seconds(1);
  auto context = make_api_context(vellora::testing::curl_transport(), service.base(), limits);

  const auto hung = send_failure(context, "/hang-up", Reach::unreachable_at);
  EXPECT_EQ(hung.links()[1], "error sending request for url (" + service.base() + "/hang-up)");

  const auto stalled = send_failure(context, "/silent", Reach::unreachable_at);
  EXPECT_EQ(stalled.links()[0], "session API unreachable at " + service.base());
  EXPECT_THAT(stalled.text(), HasSubstr("operation timed out"));
}

// A loopback listener whose accept queue is full: the kernel drops further connection requests,
// so a new connection hangs in its handshake as one to an unreachable host would.
class UnacceptedListener {
 public:
  // Port 0, left by the zeroed address, lets the kernel choose a free port. getsockname then
  // writes that port back into the address, which is why it comes after bind and why the same
  // variable can serve for the connects below.
  UnacceptedListener() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&at), size) != 0 ||
        ::listen(listener_, 0) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &size) != 0)
      ADD_FAILURE() << "no loopback listener";
    port_ = ntohs(at.sin_port);
    // With a backlog of 0, Linux still queues one finished connection, so three attempts are
    // enough to fill the queue. The sockets are non-blocking because the attempts left over would
    // otherwise hang right here.
    for (int i = 0; i < 3; ++i) {
      const int fill = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      (void)::connect(fill, reinterpret_cast<sockaddr*>(&at), sizeof at);
      // Kept open until the destructor, since the waiting connections are what keeps the queue
      // full.
      fills_.push_back(fill);
    }
  }
  ~UnacceptedListener() {
    for (const int fd : fills_)
      ::close(fd);
    ::close(listener_);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> fills_;
};

// No handshake finishes here, so the limit under test is the one for connecting. The stall limit
// keeps its default, far above 300 ms.
TEST(TransportFailures, AConnectionNeverAcceptedEndsAtTheConnectLimit) {
  UnacceptedListener listener;
  Limits limits;
  limits.connect = std::chrono::milliseconds(300);
  auto context = make_api_context(vellora::testing::curl_transport(), listener.base(), limits);
  const auto failed = send_failure(context, "/api/account/profile", Reach::unreachable_at);
  EXPECT_EQ(failed.links()[0], "session API unreachable at " + listener.base());
  EXPECT_THAT(failed.text(), HasSubstr("operation timed out"));
}

// These addresses are turned down before a connection is tried, but the refusal is worded as a
// sending error, so callers handle it like other failures. Clear-text http needs a loopback host,
// and schemes besides http and https are not accepted.
TEST(TransportFailures, AddressesThatAreNeverSentTo) {
  auto clear_text = make_api_context(vellora::testing::curl_transport(), "http://example.org");
  EXPECT_EQ(send_failure(clear_text, "/api/account/profile", Reach::unreachable_at).text(),
            "session API unreachable at http://example.org: error sending request for url "
            "(http://example.org/api/account/profile): plain http is only used with a loopback "
            "host");
  // A base of slashes only is the empty text.
  auto empty = make_api_context(vellora::testing::curl_transport(), "///");
  EXPECT_EQ(send_failure(empty, "/api/account/profile", Reach::unreachable_at).text(),
            "session API unreachable at : error sending request for url (/api/account/profile): "
            "not an absolute http or https address");
  auto other = make_api_context(vellora::testing::curl_transport(), "file:///etc");
  // back() is the innermost cause, which is the part that explains the refusal, however many links
  // stand before it.
  EXPECT_EQ(send_failure(other, "/passwd", Reach::bare).links().back(),
            "not an absolute http or https address");
}

// The service stays silent, so what ends the wait is the time limit. with_timeout then gives an
// empty optional instead of throwing.
TEST(Cancellation, ATimeLimitAbortsAWaitingRequest) {
  fake::FakeService service;
  fake::Scripted silent;
  silent.never_answer = true;
  service.on("GET", "/silent", silent);
  auto context = make_api_context(vellora::testing::curl_transport(), service.base());
  // Without cancellation this would wait for the 60 s stall limit.
  async::Runtime runtime(4, "api-test");
  const auto reply = runtime.block_on(async::with_timeout(
      std::chrono::milliseconds(50),
      context.send(context.request(Method::get, "/silent"), Reach::unreachable_at)));
  EXPECT_FALSE(reply.has_value());
}

// A reply that announces a body over the limit was answered: its status stands and reading its
// body says it is too large, instead of the service being called unreachable.
TEST(TransportFailures, AReplyAnnouncedOverTheLimitIsAnAnswerWithoutItsBody) {
  fake::FakeService service;
  // One byte over the limit, the smallest body that must be refused.
  service.on("GET", "/huge", fake::json(200, std::string(platform::http::kBodyLimit + 1, ' ')));
  HttpClient client(vellora::testing::curl_transport());
  Request request;
  request.url = service.base() + "/huge";
  // perform is called directly and blocks until the reply is there, so no runtime is needed.
  const Reply reply = client.perform(request);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body_error,
            "error reading a body from connection: the reply body is larger than 16 MiB");
}

// The base is taken by value because the coroutine may run after the caller's temporary string is
// gone. The clock and the counter are references and must outlive the task.
async::Task<void> wait_on(std::string base, async::Clock& clock, std::atomic<std::size_t>& ended) {
  auto context = make_api_context(vellora::testing::curl_transport(), base);
  co_await async::with_timeout(std::chrono::seconds(1),
                               context.send(context.request(Method::get, "/silent"), Reach::bare),
                               clock);
  // Reached when the time limit ends the wait, but skipped if the request throws, so a request
  // that failed outright is missing from the count.
  ++ended;
}

// Many more requests than the blocking pool has threads, waiting on a service that never
// answers: every one of them reaches the service, and blocking work still gets a thread.
TEST(Threads, RequestsWaitingOnASilentServiceHoldNoThread) {
  fake::FakeService service;
  fake::Scripted silent;
  silent.never_answer = true;
  service.on("GET", "/silent", silent);
  // Three times the number of threads: if each waiting request held one, two thirds of them would
  // never reach the service and the wait below would fail.
  constexpr std::size_t kWaiting = 3 * async::kBlockingThreads;
  async::Runtime runtime(2, "api-test");
  async::ManualClock clock;
  std::atomic<std::size_t> ended{0};
  for (std::size_t i = 0; i < kWaiting; ++i)
    runtime.spawn(wait_on(service.base(), clock, ended));
  EXPECT_TRUE(service.wait_for_requests(kWaiting, std::chrono::seconds(60)));
  // Runs while the requests are still waiting, so getting 7 back shows that the blocking pool has
  // a thread to spare.
  EXPECT_EQ(runtime.block_on(async::run_blocking([] { return 7; })), 7);
  // The clock may move only once all the timers are set. A task that started its one-second wait
  // after the advance would count from the new time and never end, as nothing moves the clock
  // again.
  clock.wait_for_sleepers(kWaiting);
  clock.advance(std::chrono::seconds(2));
  EXPECT_TRUE(vellora::testing::eventually([&] { return ended.load() == kWaiting; }));
}

TEST(HttpClient, WholeRepliesAndLostBodiesFromWhatTheTransportDelivers) {
  namespace http = platform::http;
  // Picks the reply by a piece of the address; an address that matches none gets "hello" in two
  // chunks. A failure normally strikes after the status and chunks were delivered, whereas
  // before_head makes it strike before there is a status.
  http::FakeTransport transport([](const Request& request) {
    const std::vector<std::string> reset{"connection reset"};
    if (request.url.find("/cut-success") != std::string::npos)
      return http::FakeReply{.chunks = {R"({"a":)"}, .failure = reset};
    if (request.url.find("/cut-refusal") != std::string::npos)
      return http::FakeReply{.status = 500, .chunks = {"par"}, .failure = reset};
    if (request.url.find("/down") != std::string::npos)
      return http::FakeReply{.failure = std::vector<std::string>{"refused"}, .before_head = true};
    if (request.url.find("/gone") != std::string::npos)
      return http::FakeReply{.status = 404, .reason = "Gone Away"};
    if (request.url.find("/plain") != std::string::npos)
      return http::FakeReply{.status = 404, .reason = ""};
    if (request.url.find("/unknown") != std::string::npos)
      return http::FakeReply{.status = 599, .reason = ""};
    return http::FakeReply{.headers = {{"x-seen", "1"}}, .chunks = {"he", "llo"}};
  });
  HttpClient client(transport);
  const auto at = [](std::string path) {
    Request request;
    // The query carries a secret so that the texts below can show it is left out: each of them
    // quotes the address without "?token=secret".
    request.url = "https://example.org" + path + "?token=secret";
    return request;
  };

  const Reply whole = client.perform(at("/whole"));
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, "hello");
  EXPECT_EQ(whole.header("X-Seen"), "1");

  // A reply whose body is lost stands on its status; reading the body is what fails, with the
  // decoding error that names the address.
  const Reply refused = client.perform(at("/cut-refusal"));
  EXPECT_EQ(refused.status, 500);
  // The chunk "par" had already arrived, but a partial body is not handed out: body is empty and
  // body_error tells why.
  EXPECT_EQ(refused.body, "");
  EXPECT_EQ(refused.body_error, "error reading a body from connection: connection reset");
  const Reply cut = client.perform(at("/cut-success"));
  EXPECT_EQ(cut.status, 200);
  EXPECT_EQ(cut.body, "");
  EXPECT_EQ(cut.body_error, "error reading a body from connection: connection reset");
  try {
    // The reader accepts whatever it is given, so an error here can come only from the lost body.
    decode(cut, [](std::string_view) { return 0; });
    ADD_FAILURE() << "a lost body was read";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(),
              "error decoding response body for url (https://example.org/cut-success): error "
              "reading a body from connection: connection reset");
  }
  try {
    // No status was received, so there is no reply to return and perform throws.
    client.perform(at("/down"));
    ADD_FAILURE() << "/down";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "error sending request for url (https://example.org/down): refused");
  }
  // The service's own reason phrase is shown when it gives one that is not the standard one.
  const std::pair<std::string, std::string> statuses[] = {
      {"/gone", "HTTP status client error (404 Gone Away) for url (https://example.org/gone)"},
      {"/plain", "HTTP status client error (404 Not Found) for url (https://example.org/plain)"},
      {"/unknown",
       "HTTP status server error (599 <unknown status code>) for url "
       "(https://example.org/unknown)"},
  };
  // An empty reason falls back to the standard phrase, here "Not Found" for 404. 599 has no
  // standard phrase, so a placeholder takes its place.
  for (const auto& [path, text] : statuses) {
    const Reply reply = client.perform(at(path));
    try {
      check_status(reply);
      ADD_FAILURE() << path;
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), text);
    }
  }
  // Cancelled before it started: nothing is sent.
  const std::atomic<bool> cancelled{true};
  EXPECT_THROW(client.perform(at("/whole"), &cancelled), boost::system::system_error);
  // One client opens one connection handle on the transport, whatever number of requests it
  // performs. The seven requests are /whole, the two cut ones, /down and the three statuses; the
  // cancelled one would have been the eighth.
  EXPECT_EQ(transport.opened().size(), 1u);
  EXPECT_EQ(transport.requests().size(), 7u);
}

}  // namespace
}  // namespace vellora::api
