// The trial's sample service (scripts/lib/sample-service.json with its handler
// scripts/lib/sample-service.mjs) answers as the service would, in records the program reads:
// what is saved is read back, sessions can be booked, and going live is granted the trial's relay.
// Also the fake service's handler itself: one that ended gets its requests a 502.
#include "fake_service/handler.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "api/records/account.hpp"
#include "api/records/past.hpp"
#include "api/records/schedule.hpp"
#include "api/records/session.hpp"
#include "fake_service/fake_service.hpp"
#include "fake_service/fetch.hpp"

namespace vellora::fake {
namespace {

// A file that can't be opened reads as empty text, which is no JSON array, so apply_script refuses
// it and the fixture fails to build.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Handed to the handler in its environment and compared with the relay_url of each session granted
// below. The tests compare it as text and don't connect to it.
constexpr const char* kRelay = "http://127.0.0.1:8788/";

// gtest builds this fixture anew for each test, so every test starts its own handler process and
// service, and what one test saves in that process's memory is gone for the next.
class SampleService : public ::testing::Test {
 protected:
  // The assignment in front of exec puts SAMPLE_RELAY_URL into node's environment, and exec lets
  // node take the shell's place instead of running as its child.
  SampleService()
      : handler_(std::string("SAMPLE_RELAY_URL=") + kRelay +
                 " exec node '" VELLORA_SOURCE_DIR "/scripts/lib/sample-service.mjs'") {
    // What the script answers doesn't reach the handler; the handler gets the requests that are
    // left over.
    apply_script(service_, read_file(VELLORA_SOURCE_DIR "/scripts/lib/sample-service.json"));
    // The service calls this from its own thread while the test waits in fetch, so it may use only
    // members that live as long as the service does.
    service_.otherwise([this](const Recorded& request) { return handler_.answer(request); });
  }

  std::string url(const std::string& path) const { return service_.base() + path; }

  // Must stay declared before service_: members are destroyed in reverse order, so the service and
  // its thread are gone before the handler they ask.
  Handler handler_;
  FakeService service_;
};

// The steps build on each other in one handler process: the sample name is read first, so the
// later match can only come from the PUT.
TEST_F(SampleService, TheProfileKeepsWhatWasSaved) {
  EXPECT_EQ(api::parse_profile(fetch(url("/api/account/profile")).body).name, "Sam Sample");
  const auto saved = fetch(url("/api/account/profile"), "PUT",
                           R"({"name":"Ada Lovelace","headline":"Counting engines"})");
  ASSERT_EQ(saved.status, 200) << saved.body;
  const auto profile = api::parse_profile(fetch(url("/api/account/profile")).body);
  EXPECT_EQ(profile.name, "Ada Lovelace");
  EXPECT_EQ(profile.headline, "Counting engines");
  // A new sign-in and the session lookup name the person as saved.
  const auto signed_in = fetch(url("/api/auth/sign-in/email-otp"), "POST",
                               R"({"email":"sam.sample@example.com","otp":"123456"})");
  EXPECT_EQ(api::parse_sign_in(signed_in.body).user.name, "Ada Lovelace");

  // The photo comes back as the picture sent, not as a stand-in.
  const std::string jpeg("\xff\xd8\xff\xe0 not really more of a picture \xff\xd9", 36);
  // The picture is sent as application/octet-stream but expected back as image/jpeg, so its type
  // can't be taken from the request's header. It is not UTF-8, so it reaches the handler as
  // "body_base64". Its 36 bytes make 48 base64 characters, with no padding at the end.
  const auto photo =
      fetch(url("/api/account/profile/photo"), "PUT", jpeg, "application/octet-stream");
  ASSERT_EQ(photo.status, 200) << photo.body;
  const auto with_photo = api::parse_profile(fetch(url("/api/account/profile")).body);
  ASSERT_TRUE(with_photo.photo.has_value());
  EXPECT_EQ(*with_photo.photo,
            "data:image/jpeg;base64,/9j/4CBub3QgcmVhbGx5IG1vcmUgb2YgYSBwaWN0dXJlIP/Z");
  // These six bytes are plain text, so they reach the handler as "body" and not "body_base64"; a
  // picture of another type has to be refused on that way too.
  EXPECT_EQ(
      fetch(url("/api/account/profile/photo"), "PUT", "GIF89a", "application/octet-stream").status,
      415);
  EXPECT_EQ(fetch(url("/api/account/profile/photo"), "DELETE").status, 200);
  EXPECT_FALSE(api::parse_profile(fetch(url("/api/account/profile")).body).photo.has_value());
}

// Counts are compared with the list read at the start, not with fixed numbers, so samples can be
// added to the script or handler without changing this test.
TEST_F(SampleService, SessionsCanBeBookedMovedAndCancelled) {
  const auto before = api::parse_scheduled_sessions(fetch(url("/api/account/scheduled")).body);
  ASSERT_FALSE(before.sessions.empty()) << "the Scheduled tab has samples";
  api::Plan plan;
  plan.title = "Quarterly planning";
  plan.at = 4102444800;
  plan.invite = {"kim@example.com"};
  const auto booked = fetch(url("/api/account/scheduled"), "POST", api::write_plan_body(plan));
  ASSERT_EQ(booked.status, 200) << booked.body;
  const auto session = api::parse_scheduled_session(booked.body);
  EXPECT_EQ(session.title, "Quarterly planning");
  EXPECT_EQ(session.scheduled_for, plan.at);
  ASSERT_EQ(session.invited.size(), 1u);
  EXPECT_EQ(session.invited[0].email, "kim@example.com");
  EXPECT_EQ(
      api::parse_scheduled_sessions(fetch(url("/api/account/scheduled")).body).sessions.size(),
      before.sessions.size() + 1);

  // Moved with a request that lists someone new only: whoever was invited stays invited.
  plan.at += 3600;
  plan.invite = {"ola@example.com", "KIM@example.com"};
  const auto moved = api::parse_scheduled_session(
      fetch(url("/api/account/scheduled/" + session.id), "POST", api::write_plan_body(plan)).body);
  EXPECT_EQ(moved.scheduled_for, plan.at);
  // The first time survives the move: scheduled_for becomes 4102448400 while first_scheduled_for
  // stays 4102444800.
  EXPECT_EQ(moved.first_scheduled_for, session.scheduled_for);
  std::vector<std::string> invited;
  for (const auto& i : moved.invited)
    invited.push_back(i.email);
  EXPECT_EQ(invited, (std::vector<std::string>{"kim@example.com", "ola@example.com"}));

  // The session has to be gone after this: the count returns to its first value, and deleting the
  // same id again gives 404.
  EXPECT_EQ(fetch(url("/api/account/scheduled/" + session.id), "DELETE").status, 204);
  EXPECT_EQ(
      api::parse_scheduled_sessions(fetch(url("/api/account/scheduled")).body).sessions.size(),
      before.sessions.size());
  EXPECT_EQ(fetch(url("/api/account/scheduled/" + session.id), "DELETE").status, 404);
}

TEST_F(SampleService, GoingLiveIsGrantedTheTrialsRelayAndEndsAsAPastSession) {
  const auto past = api::parse_past_sessions(fetch(url("/api/account/sessions")).body);
  ASSERT_FALSE(past.sessions.empty()) << "the Sessions tab has samples";
  const auto detail = fetch(url("/api/account/sessions/" + past.sessions[0].id));
  EXPECT_EQ(api::parse_session_detail(detail.body).session.id, past.sessions[0].id);
  // Each past session lists as many people as it counts, and replays by its screens and length.
  std::set<std::uint64_t> sizes;
  for (const auto& listed : past.sessions) {
    const auto d = api::parse_session_detail(fetch(url("/api/account/sessions/" + listed.id)).body);
    // The braces refuse a narrowing conversion, so this stops compiling if people_count gets a
    // type that size_t can't hold.
    EXPECT_EQ(d.people.size(), std::size_t{listed.people_count}) << listed.id;
    for (const auto& r : d.recordings) {
      if (r.size)
        sizes.insert(*r.size);
    }
  }
  // A set keeps equal sizes once, so one fixed replay size used for all recordings would leave a
  // single element here.
  EXPECT_GE(sizes.size(), 3u) << "every replay as large as the others";

  const auto live =
      api::parse_session(fetch(url("/api/sessions"), "POST", R"({"record":true})").body);
  EXPECT_EQ(live.publish.relay_url, kRelay);
  EXPECT_FALSE(live.publish.broadcast.empty());
  // The new session is expected in front of the samples; the checks on sessions[0] before and
  // after the stop rely on that order.
  auto listed = api::parse_past_sessions(fetch(url("/api/account/sessions")).body);
  ASSERT_EQ(listed.sessions.size(), past.sessions.size() + 1);
  EXPECT_TRUE(listed.sessions[0].live);

  // Stopping keeps the session in the list: the same first entry is then no longer live and has an
  // end time.
  EXPECT_EQ(fetch(url("/api/sessions/" + live.id + "/stop"), "POST").status, 204);
  listed = api::parse_past_sessions(fetch(url("/api/account/sessions")).body);
  EXPECT_FALSE(listed.sessions[0].live);
  EXPECT_TRUE(listed.sessions[0].ended_at.has_value());

  // A scheduled session starts live with the same grant and leaves the schedule.
  const auto scheduled = api::parse_scheduled_sessions(fetch(url("/api/account/scheduled")).body);
  // Needed before sessions[0] is used below, since indexing an empty vector is undefined.
  ASSERT_FALSE(scheduled.sessions.empty());
  const auto started =
      api::parse_session(fetch(url("/api/sessions/" + scheduled.sessions[0].id + "/start"), "POST",
                               R"({"record":false})")
                             .body);
  EXPECT_EQ(started.publish.relay_url, kRelay);
  EXPECT_EQ(
      api::parse_scheduled_sessions(fetch(url("/api/account/scheduled")).body).sessions.size(),
      scheduled.sessions.size() - 1);
}

// The shell command reads one line, replies and exits, so the first request gets its 201 and the
// second finds the handler ended.
TEST(FakeServiceHandler, OneThatEndedGetsItsRequestsA502AndTheScriptStillAnswers) {
  Handler handler("read -r line; echo '{\"status\": 201, \"body\": {\"seen\": true}}'");
  FakeService service;
  service.on("GET", "/scripted", json(200, "{}"));
  // The handler is declared before the service here as well, so that it outlives the thread that
  // calls this.
  service.otherwise([&](const Recorded& request) { return handler.answer(request); });
  const auto first = fetch(service.base() + "/anything");
  EXPECT_EQ(first.status, 201);
  // The handler wrote a space after the colon; the body is parsed and written again compactly, so
  // the space is gone.
  EXPECT_EQ(first.body, R"({"seen":true})");
  const auto after = fetch(service.base() + "/anything");
  EXPECT_EQ(after.status, 502);
  EXPECT_NE(after.body.find("GET /anything"), std::string::npos) << after.body;
  // A scripted path doesn't depend on the handler, so it still answers after the handler has
  // ended.
  EXPECT_EQ(fetch(service.base() + "/scripted").status, 200);
}

}  // namespace
}  // namespace vellora::fake
