/*
 * Tests the commands that make a session ahead of going live and keep at most one of them in
 * state.prepared. A call with the same record flag is answered from that slot; the other flag
 * stops the old session first and then creates a new one, and discarding stops it and empties the
 * slot. The tests script the replies to creation and stop, then check the answers, the order of
 * the requests and what the slot holds. Calls made at the same time take turns, so they share one
 * creation.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "sessions/fixture.hpp"

namespace vellora::sessions {
namespace {

using fake::json;

// The service's reply to a creation. Its texts are derived from the id, so s1 has the password
// pw-s1 and the host token host-s1, and a test can tell which session a value came from.
std::string session(const std::string& id, bool is_public) {
  return R"({"id":")" + id + R"(","watch_url":"https://w/)" + id + R"(","password":"pw-)" + id +
         R"(","host_token":"host-)" + id +
         R"(","publish":{"relay_url":"https://relay","broadcast":"b"},"public":)" +
         (is_public ? "true" : "false") + "}";
}

using PrepareTest = CommandTest;

TEST_F(PrepareTest, ReusesTheSlotForTheSameFlagAndReplacesItForTheOther) {
  sign_in("account-token");
  service.once("POST", "/api/sessions", json(200, session("s1", false)));
  service.once("POST", "/api/sessions", json(200, session("s2", true)));
  service.on("POST", "/api/sessions/s1/stop", json(500, "{}"));

  // This session is not public, so its invite link carries the password after #p=. The public s2
  // below gets the bare watch link as its invite, though its password is still answered.
  const auto first = ok(
      R"({"id":"s1","watch_url":"https://w/s1","invite_url":"https://w/s1#p=pw-s1","password":"pw-s1"})");
  EXPECT_EQ(call("prepare_live", R"({"record":false})"), first);
  EXPECT_EQ(call("prepare_live", R"({"record":false})"), first);
  EXPECT_EQ(service.requests().size(), 1u);

  // A failed stop of the old one does not keep the new one from being made.
  EXPECT_EQ(call("prepare_live", R"({"record":true})"),
            ok(R"({"id":"s2","watch_url":"https://w/s2","invite_url":"https://w/s2",)"
               R"("password":"pw-s2"})"));
  const auto requests = service.requests();
  // An assertion that leaves the test, because the lines below index into the requests.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].body, R"({"record":false})");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer account-token");
  EXPECT_EQ(requests[1].method + " " + requests[1].target, "POST /api/sessions/s1/stop");
  // The stop is authorised by the session's own host token, while the creation above used the
  // account's.
  EXPECT_EQ(requests[1].header("authorization"), "Bearer host-s1");
  EXPECT_EQ(requests[1].body, "");
  EXPECT_EQ(requests[2].body, R"({"record":true})");
  // The command has answered, so the slot's lock must be free for try_lock to take.
  EXPECT_EQ((*state.prepared.try_lock().value())->session.id, "s2");
}

TEST_F(PrepareTest, AFailureLeavesTheSlotEmptyAndTheOldSessionEnded) {
  service.once("POST", "/api/sessions", json(200, session("s1", false)));
  service.once("POST", "/api/sessions", json(503, R"({"error":"busy"})"));
  service.on("POST", "/api/sessions/s1/stop", json(204, ""));
  call("prepare_live", R"({"record":false})");

  EXPECT_EQ(call("prepare_live", R"({"record":true})"),
            error("HTTP status server error (503 Service Unavailable) for url (" + service.base() +
                  "/api/sessions)"));
  EXPECT_EQ(calls(), (std::vector<std::string>{"POST /api/sessions", "POST /api/sessions/s1/stop",
                                               "POST /api/sessions"}));
  // The old session was stopped before the creation was tried, so after the 503 there is nothing
  // to fall back on and the slot stays empty.
  EXPECT_FALSE(state.prepared.try_lock().value()->has_value());
}

TEST_F(PrepareTest, ErrorsOfTheCreation) {
  struct Case {
    fake::Scripted reply;
    std::string error;
  };
  // The second body, {"id":"s"}, is 10 characters long, and a missing field is noticed only at the
  // closing brace, hence column 10.
  const Case cases[] = {
      // Signed out: no header, and the refusal is the status error alone.
      {json(401, R"({"error":"sign in first"})"),
       "HTTP status client error (401 Unauthorized) for url (" + service.base() + "/api/sessions)"},
      {json(200, R"({"id":"s"})"),
       "error decoding response body for url (" + service.base() +
           "/api/sessions): missing field `watch_url` at line 1 column 10"},
      {fake::Scripted{.hang_up = true}, ""},
  };
  for (const auto& c : cases) {
    service.once("POST", "/api/sessions", c.reply);
    const auto answer = call("prepare_live", R"({"record":false})");
    EXPECT_FALSE(answer.ok);
    // An empty text marks the dropped connection. Its message ends in words of the transport, so
    // only the start is compared.
    if (c.error.empty()) {
      EXPECT_TRUE(answer.text.starts_with("session API unreachable at " + service.base() +
                                          ": error sending request for url ("))
          << answer.text;
    } else {
      EXPECT_EQ(answer.text, c.error);
    }
  }
  for (const auto& r : service.requests())
    EXPECT_EQ(r.header("authorization"), std::nullopt);
}

TEST_F(PrepareTest, CallsWaitForTheOneUnderWay) {
  auto slow = json(200, session("s1", false));
  // The delay keeps the first creation under way while the other two calls arrive. A second
  // creation would show up as another entry in calls().
  slow.delay = std::chrono::milliseconds(200);
  service.once("POST", "/api/sessions", slow);
  std::vector<std::future<Answer>> answers;
  for (int i = 0; i < 3; ++i)
    answers.push_back(std::async(std::launch::async,
                                 [this] { return call("prepare_live", R"({"record":false})"); }));
  // The first 10 characters reach just past the id. Each get() waits for its call, so the requests
  // are complete when they are counted below.
  for (auto& a : answers)
    EXPECT_EQ(a.get().text.substr(0, 10), R"({"id":"s1")");
  EXPECT_EQ(calls(), (std::vector<std::string>{"POST /api/sessions"}));
}

TEST_F(PrepareTest, DiscardEndsThePreparedSessionOnce) {
  // With an empty slot there is nothing to stop: the command answers null and sends no request.
  EXPECT_EQ(call("discard_prepared"), ok("null"));
  EXPECT_TRUE(service.requests().empty());

  service.once("POST", "/api/sessions", json(200, session("s1", false)));
  // Even a refused stop empties the slot and answers null, so the second discard below finds
  // nothing and sends no second stop.
  service.on("POST", "/api/sessions/s1/stop", json(404, R"({"error":"gone"})"));
  call("prepare_live", R"({"record":true})");
  EXPECT_EQ(call("discard_prepared"), ok("null"));
  EXPECT_EQ(call("discard_prepared"), ok("null"));
  EXPECT_EQ(calls(),
            (std::vector<std::string>{"POST /api/sessions", "POST /api/sessions/s1/stop"}));
  EXPECT_FALSE(state.prepared.try_lock().value()->has_value());
}

}  // namespace
}  // namespace vellora::sessions
