/*
 * Tests the commands for scheduled sessions against the scripted service: which request each one
 * sends, how a reply becomes an answer, and which arguments are refused before sending. A refusal
 * from the service is turned into a sentence for the user. Commands that answer null go by the
 * status alone, while those that answer a record also need a readable body. Requests are recorded
 * by the service and checked after the call.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "sessions/fixture.hpp"

namespace vellora::sessions {
namespace {

using fake::json;

// The interface's sample of a scheduled session, in its compact form.
std::string sample_session() {
  std::ifstream in(VELLORA_UI_FIXTURES "/scheduled-session.json");
  std::stringstream text;
  text << in.rdbuf();
  // Parsing and writing again removes the whitespace of the file, since answers are compared
  // character by character.
  return json::write(json::parse(text.str()));
}

// Holds every field in the order in which the command writes them, so the body sent must equal
// this text exactly. The spaces in "about" show that nothing is trimmed.
const std::string kPlan =
    R"({"title":null,"about":"  x ","at":1766050000,"invite":[],"listed":false,)"
    R"("requests_while_live":true,"open":true,"time_zone":"Europe/Berlin"})";

using ScheduleTest = CommandTest;

TEST_F(ScheduleTest, EachCommandSendsItsRequestAndAnswersTheRecord) {
  sign_in("account-token");
  const auto one = sample_session();
  // Here method, path and body are what the service must receive, reply is what it sends back, and
  // answer is what the command makes of it. An empty body also skips the check of the content
  // type.
  struct Case {
    std::string name;
    std::string args;
    std::string method;
    std::string path;
    fake::Scripted reply;
    std::string body;
    std::string answer;
  };
  // The plan {"at":5} shows what is filled in for absent fields: null, an empty list or false. The
  // id "sch 7/x" becomes sch%207%2Fx, because in a path a space is %20 and a raw slash would start
  // a new segment. The cancellation gets a body that is not JSON and must still succeed.
  const Case cases[] = {
      {"scheduled_sessions", "{}", "GET", "/api/account/scheduled",
       json(200, R"({"sessions":[)" + one + "]}"), "", "[" + one + "]"},
      {"schedule_session", R"({"plan":)" + kPlan + "}", "POST", "/api/account/scheduled",
       json(201, one), kPlan, one},
      {"reschedule_session", R"({"id":"sch 7/x","plan":{"at":5}})", "POST",
       "/api/account/scheduled/sch%207%2Fx", json(200, one),
       R"({"title":null,"about":null,"at":5,"invite":[],"listed":false,)"
       R"("requests_while_live":false,"open":false,"time_zone":null})",
       one},
      {"cancel_scheduled", R"({"id":"sch_7"})", "DELETE", "/api/account/scheduled/sch_7",
       fake::Scripted{200, {}, "not json"}, "", "null"},
      {"announce", R"({"id":"sch_7","body":"  "})", "POST",
       "/api/account/scheduled/sch_7/announcements", json(200, one), R"({"body":"  "})", one},
      {"decide_request", R"({"id":"sch_7","participant":"p_3","approve":false})", "POST",
       "/api/account/scheduled/sch_7/requests/p_3", json(204, ""), R"({"approve":false})", "null"},
  };
  for (const auto& c : cases) {
    // Drops the requests of the previous case, so that exactly one is expected after each call.
    service.clear_requests();
    service.once(c.method, c.path, c.reply);
    EXPECT_EQ(call(c.name, c.args), ok(c.answer)) << c.name;
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u) << c.name;
    EXPECT_EQ(requests[0].method + " " + requests[0].target, c.method + " " + c.path);
    EXPECT_EQ(requests[0].body, c.body) << c.name;
    EXPECT_EQ(requests[0].header("authorization"), "Bearer account-token");
    if (!c.body.empty()) {
      EXPECT_EQ(requests[0].header("content-type"), "application/json");
    }
  }
}

TEST_F(ScheduleTest, RefusalsBecomeTheServiceSentence) {
  // The service's text gets a capital first letter and a closing full stop. The capital works
  // beyond ASCII, ü to Ü, and a leading digit stays as it is. The full stop is added even after an
  // existing one. When the reply has no usable text, because it is empty or not JSON, the sentence
  // names the status instead.
  const std::pair<fake::Scripted, std::string> cases[] = {
      {json(401, R"({"error":"you need to sign in"})"), "You need to sign in."},
      {json(400, R"({"error":"über alles."})"), "Über alles.."},
      {json(400, R"({"error":"3 invites max"})"), "3 invites max."},
      {json(422, R"({"error":""})"), "the session API answered 422 Unprocessable Entity"},
      {fake::Scripted{502, {}, "<html>"}, "the session API answered 502 Bad Gateway"},
      {fake::Scripted{599, {}, ""}, "the session API answered 599 <unknown status code>"},
      {fake::Scripted{304, {}, ""}, "the session API answered 304 Not Modified"},
  };
  for (const auto& [reply, text] : cases) {
    service.once("GET", "/api/account/scheduled", reply);
    EXPECT_EQ(call("scheduled_sessions"), error(text));
  }
  // Signed out, the request still goes, without the header; a refusal signs nobody out.
  for (const auto& r : service.requests())
    EXPECT_EQ(r.header("authorization"), std::nullopt);

  // A successful status with an incomplete record is a decoding error that names the URL, not a
  // sentence from the service.
  service.once("POST", "/api/account/scheduled", json(200, R"({"id":"x"})"));
  const auto decoding = call("schedule_session", R"({"plan":{"at":1}})");
  EXPECT_TRUE(decoding.text.starts_with("error decoding response body for url (" + service.base() +
                                        "/api/account/scheduled): missing field"))
      << decoding;
}

TEST_F(ScheduleTest, ACutBodyFailsOnlyTheCallsThatReadIt) {
  // Each reply says 200 and closes with half its body: the calls whose answer is null stand on
  // the status, the ones that answer the record cannot.
  sign_in("account-token");
  auto cut = json(200, sample_session());
  cut.cut_body = true;
  // The last value tells whether the call must succeed on a cut body.
  const std::tuple<std::string, std::string, std::string, std::string, bool> cases[] = {
      {"cancel_scheduled", R"({"id":"sch_7"})", "DELETE", "/api/account/scheduled/sch_7", true},
      {"decide_request", R"({"id":"sch_7","participant":"p_3","approve":true})", "POST",
       "/api/account/scheduled/sch_7/requests/p_3", true},
      {"announce", R"({"id":"sch_7","body":"hi"})", "POST",
       "/api/account/scheduled/sch_7/announcements", false},
  };
  for (const auto& [name, args, method, path, succeeds] : cases) {
    service.once(method, path, cut);
    const auto answer = call(name, args);
    if (succeeds) {
      EXPECT_EQ(answer, ok("null")) << name;
    } else {
      EXPECT_TRUE(answer.text.starts_with("error decoding response body for url (" +
                                          service.base() + path +
                                          "): error reading a body from connection: "))
          << name << " " << answer;
    }
  }
}

TEST_F(ScheduleTest, BadArgumentsAndIdsSendNothing) {
  // Only "at" is required in a plan; the test above gets by with {"at":1}. Here it is missing, so
  // the arguments fail to read and the command does not run.
  EXPECT_EQ(call("schedule_session", R"({"plan":{"title":"no start"}})"),
            error("invalid args `plan` for command `schedule_session`: missing field `at`"));
  // Percent-encoding leaves dots as they are, so ".." would still mean the parent path, and an
  // empty id would leave an empty segment. Both are refused instead of being escaped.
  EXPECT_EQ(call("cancel_scheduled", R"({"id":".."})"), error("invalid id"));
  EXPECT_EQ(call("decide_request", R"({"id":"s","participant":"","approve":true})"),
            error("invalid id"));
  EXPECT_TRUE(service.requests().empty());
}

}  // namespace
}  // namespace vellora::sessions
