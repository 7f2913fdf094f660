/*
 * Drives the library commands through the dispatcher against a loopback service whose replies are
 * scripted beforehand. A test signs in if it needs to, scripts a reply for a method and path,
 * calls a command by name with JSON arguments, then compares the whole answer and the requests
 * that arrived. The URL builder for searches is also tested directly, without the service.
 */
#include "sessions/library_commands.hpp"

#include <gtest/gtest.h>

#include "sessions/fixture.hpp"

namespace vellora::sessions {
namespace {

using fake::json;

// The fields stand in the order in which the command writes them, because answers are compared as
// text and not as parsed JSON.
const std::string kPast =
    R"({"id":"p1","watch_url":"https://w/p1","created_at":1700000000,"ended_at":null,)"
    R"("live":true,"record":true,"recording":"","duration_ms":0,"screens":0,"people_count":0})";

using LibraryTest = CommandTest;

TEST_F(LibraryTest, AnswersTheServiceRecordsInItsOrder) {
  sign_in("account-token");
  const std::string found =
      R"({"id":"p","created_at":1700000000,"watch_url":"https://w/p","count":7,)"
      R"("lines":[{"line":"ssh root@host","t":95.5,"recording":"r1","broadcast":"s1",)"
      R"("screen":"Left"}]})";
  // The second record is kPast behind an extra field: substr(1) drops its opening brace so that
  // the new start can take its place. The answer must hold two plain copies, so a field the client
  // does not know is dropped.
  service.on("GET", "/api/account/sessions",
             json(200, R"({"sessions":[)" + kPast + R"(,{"unknown":1,)" + kPast.substr(1) + "]}"));
  service.on("GET", "/api/account/search", json(200, R"({"sessions":[)" + found + "]}"));
  EXPECT_EQ(call("my_sessions"), ok("[" + kPast + "," + kPast + "]"));
  EXPECT_EQ(call("search_library", R"({"query":"a b&c"})"), ok("[" + found + "]"));
  EXPECT_EQ(calls(), (std::vector<std::string>{"GET /api/account/sessions",
                                               "GET /api/account/search?q=a+b%26c"}));
  for (const auto& r : service.requests())
    EXPECT_EQ(r.header("authorization"), "Bearer account-token");
}

TEST_F(LibraryTest, ANewerSearchReplacesTheOneStillWaiting) {
  sign_in("account-token");
  auto gate = std::make_shared<fake::Gate>();
  // The one-time reply goes to the first search and is held back by the gate; the standing reply
  // answers the second at once.
  service.once("GET", "/api/account/search", fake::held(json(200, R"({"sessions":[]})"), gate));
  service.on("GET", "/api/account/search", json(200, R"({"sessions":[]})"));
  auto first = vellora::testing::start(dispatcher, "search_library", R"({"query":"a"})");
  // Without this wait the second search could overtake the first and be the one that gets
  // replaced.
  ASSERT_TRUE(service.wait_for_requests(1));
  EXPECT_EQ(call("search_library", R"({"query":"ab"})"), ok("[]"));
  // The gate is still shut here, so an answer proves the first search ended without its reply. The
  // gate opens before the assertion, which would leave the test early and the reply held.
  const bool answered = first.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  gate->open();
  ASSERT_TRUE(answered);
  EXPECT_EQ(vellora::testing::error_as_text(first.get()),
            error("a newer search replaced this one"));
}

TEST_F(LibraryTest, SearchTextIsAFormValue) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"a b&c", "a+b%26c"},
      {"Grüße", "Gr%C3%BC%C3%9Fe"},
      {"*-._~+/?#=", "*-._%7E%2B%2F%3F%23%3D"},
  };
  for (const auto& [text, encoded] : cases)
    EXPECT_EQ(search_url("http://h", text), "http://h/api/account/search?q=" + encoded) << text;
  try {
    search_url("not a url", "x");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_TRUE(e.text().starts_with("invalid API url: ")) << e.text();
  }
}

TEST_F(LibraryTest, StatusErrorsAloneAndDecodingErrors) {
  service.once("GET", "/api/account/sessions/p%2F1", json(404, R"({"error":"no such session"})"));
  service.once("GET", "/api/account/sessions/p1", json(503, ""));
  // 304 is neither a 4xx nor a 5xx, so it passes as a reply and fails only when its empty body is
  // decoded.
  service.once("GET", "/api/account/sessions", fake::Scripted{304, {}, ""});
  EXPECT_EQ(call("session_detail", R"({"id":"p/1"})"),
            error("HTTP status client error (404 Not Found) for url (" + service.base() +
                  "/api/account/sessions/p%2F1)"));
  EXPECT_EQ(call("session_detail", R"({"id":"p1"})"),
            error("HTTP status server error (503 Service Unavailable) for url (" + service.base() +
                  "/api/account/sessions/p1)"));
  const auto decoding = call("my_sessions");
  EXPECT_TRUE(decoding.text.starts_with("error decoding response body for url (" + service.base() +
                                        "/api/account/sessions): "))
      << decoding;
  EXPECT_EQ(call("session_detail", R"({"id":"."})"), error("invalid id"));
  // Four calls but three requests: the id "." is refused before anything is sent.
  EXPECT_EQ(service.requests().size(), 3u);
}

}  // namespace
}  // namespace vellora::sessions
