// go_live, stop, live_info and chat_moment through the dispatcher, against the loopback service
// whose grant points at the loopback test relay.
#include "stream/live_commands.hpp"
#include "stream/commands.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "base/async/blocking_pool.hpp"
#include "base/log.hpp"
#include "fake_service/fake_service.hpp"
#include "platform/camera/fake.hpp"
#include "platform/encoder/h264_encoders.hpp"
#include "platform/protect/fake.hpp"
#include "sessions/stop.hpp"
#include "sessions/support.hpp"
#include "stream/relay_fixture.hpp"
#include "support/commands.hpp"
#include "support/curl_transport.hpp"

namespace vellora::stream {
namespace {

using namespace std::chrono_literals;
using fake::json;
using vellora::testing::eventually;

using vellora::testing::Answer;

// Keeps what the commands and the stream emit, so that tests can wait for a state or search the
// lines afterwards.
class RecordedEvents final : public app::Events {
 public:
  void emit(std::string_view event, const vellora::json::Value& payload) override {
    log.add(event, payload);
  }
  testing::EventLog log;
};

// Runs the commands against a fake service, a relay on its own thread, a fake camera and a fake
// keyring. A test sets the service's replies, sends commands by name with JSON arguments, then
// compares the answers, the requests the service received, the events and the crash note on disk.
class LiveCommands : public ::testing::Test {
 protected:
  LiveCommands() {
    // The address has to be in the environment before a command looks it up, and the log level
    // before the log is installed.
    setenv("VELLORA_API_URL", service.base().c_str(), 1);
    setenv("SPDLOG_LEVEL", "off", 1);
    log::install_once();
    auto hooks = std::make_shared<LiveHooks>();
    // Copies the list at each call, so a test may still reorder displays after the hooks are
    // attached.
    hooks->list_displays = [this] { return displays; };
    hooks->screens = testing::screens_without_display();
    hooks->relay.backoff_initial = 50ms;
    hooks->relay.backoff_max = 200ms;
    hooks->note = note;
    hooks->analytics = false;
    hooks->end.stop = [note = note](app::LiveSession session,
                                    std::string base) -> async::Task<void> {
      // Made before session is moved from. Written inside the call below it could be evaluated
      // after the move, as the order of arguments is unspecified.
      auto stopping = stop_stream(session);
      co_await sessions::stop_live_session(vellora::testing::curl_transport(), std::move(session),
                                           std::move(base), std::move(stopping), *note);
    };
    hooks->camera = {platform::camera::fake_cameras(camera), platform::encoder::open_h264};
    stream::attach_commands(dispatcher, hooks);
    *state.account.try_lock().value() = api::Signed{{"u1", "a@example.com", "A"}, "user-token"};
  }

  ~LiveCommands() override {
    // A session left live is stopped so that its thread is gone before the fixture.
    call("stop");
  }

  std::shared_ptr<platform::camera::FakeCameraScript> camera =
      std::make_shared<platform::camera::FakeCameraScript>();
  // Members are destroyed in reverse order, so the dispatcher, the app and the runtime go before
  // the note, the relay and the service that their work uses.
  fake::FakeService service;
  testing::RelayThread relay;
  vellora::testing::TempFolder folder;
  std::shared_ptr<platform::protect::FakeProtector> protector =
      std::make_shared<platform::protect::FakeProtector>();
  // Holds nothing of the fixture: a sealing that a keyring kept waiting may end after it.
  std::shared_ptr<unfinished::LiveNote> note = std::make_shared<unfinished::LiveNote>(
      [where = folder.path()] { return std::optional(where); },
      unfinished::TokenSeal{
          [keyring = protector](std::string_view p) { return keyring->seal(p); },
          [keyring = protector](std::string_view s) { return keyring->open(s); }});
  // The primary display is deliberately second here; the test of the screens' order swaps the two.
  std::vector<displays::DisplayInfo> displays{
      {.name = "Left", .id = "monitor:L", .device = "L", .width = 1280, .height = 720},
      {.name = "Right",
       .id = "monitor:R",
       .device = "R",
       .width = 1280,
       .height = 720,
       .primary = true}};
  async::Runtime runtime{2};
  app::AppState state;
  RecordedEvents events;
  app::App application{state, runtime, events, vellora::testing::curl_transport()};
  app::Dispatcher dispatcher{application};

  // Waits for the command to finish. A failed command comes back as an Answer too, with its error
  // in text, so tests compare both outcomes the same way.
  Answer call(const std::string& name, const std::string& args = "{}") {
    return vellora::testing::error_as_text(vellora::testing::call(dispatcher, name, args));
  }

  // displays_json and scheduled are pasted in as raw JSON, so a scheduled id has to bring its own
  // quotes: R"("sch-1")". The microphone is on and the camera off in all of these arguments.
  static std::string go_live_args(const std::string& displays_json, bool record = false,
                                  const std::string& scheduled = "null") {
    return R"({"displays":)" + displays_json + R"(,"record":)" + (record ? "true" : "false") +
           R"(,"mic":true,"micDevice":null,"camera":false,"cameraDevice":"cam-1","scheduled":)" +
           scheduled + "}";
  }

  // The service's reply for a new session. The tokens and links are built from the id, so "s1"
  // gives the host token "host-s1", and a request shows which session it was made for.
  std::string session_body(const std::string& id, const std::string& relay_url,
                           bool is_public = false) {
    return R"({"id":")" + id + R"(","watch_url":"https://w/)" + id +
           R"(","password":"pw","host_token":"host-)" + id + R"(","publish":{"relay_url":")" +
           relay_url + R"(","broadcast":"b.hang"},"public":)" + (is_public ? "true" : "false") +
           "}";
  }

  // The marker in the query stands for the relay's credential; the first test searches the events
  // for it.
  std::string grant() { return relay.relay().url("b?jwt=SECRET-GRANT"); }

  // One line for each request: method, target, authorization and, if there is one, the body, as in
  // "POST /api/sessions/s1/stop Bearer host-s1". A request without the header shows "-" in its
  // place.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const auto& r : service.requests())
      out.push_back(r.method + " " + r.target + " " + r.header("authorization").value_or("-") +
                    (r.body.empty() ? "" : " " + r.body));
    return out;
  }

  // The crash note is there from the time the session's token is sealed until its stop is
  // confirmed.
  bool noted() const { return std::filesystem::exists(folder.path() / "live.json"); }
};

TEST_F(LiveCommands, GoesLiveAnswersInfoAndStopsLeavingNothingBehind) {
  service.on("POST", "/api/sessions", json(200, session_body("s1", grant())));
  service.on("POST", "/api/sessions/s1/stop", json(204, ""));

  const Answer live = call("go_live", go_live_args("[]", true));
  ASSERT_TRUE(live.ok) << live.text;
  // The answer says whether the relay took the stream yet, which it may or may not have.
  auto with_state = [](const std::string& text, const char* state) {
    // Sets the state by position, which also pins the order of the members: the state has to be
    // the thirteenth. If a member is added before it, the indexes 3, 5 and 11 used in these tests
    // need a look as well.
    auto value = vellora::json::parse(text);
    auto& members = value.as_object();
    EXPECT_EQ(members[12].first, "state");
    members[12].second = vellora::json::Value(state);
    return value;
  };
  auto info = with_state(live.text, "connecting");
  // The start time differs from run to run, so it is taken out and replaced by 0 before the whole
  // text is compared. The bound further down shows that it is in milliseconds: a present-day time
  // in seconds would be far below it.
  const auto started_at = info.as_object()[5].second.as_u64();
  info.as_object()[5].second = vellora::json::Value(0);
  EXPECT_EQ(vellora::json::write(info),
            R"({"id":"s1","watch_url":"https://w/s1","host_url":"https://w/s1#host=host-s1",)"
            R"("invite_url":"https://w/s1#p=pw","password":"pw","started_at":0,"record":true,)"
            R"("mic":true,"camera":false,"paused":false,"redact":false,"screens":[null],)"
            R"("state":"connecting"})");
  EXPECT_GT(started_at, 1'600'000'000'000u);
  EXPECT_TRUE(noted());
  EXPECT_EQ(calls(),
            std::vector<std::string>{"POST /api/sessions Bearer user-token {\"record\":true}"});

  // The moment names the broadcast from the service's publish grant, not the session's id.
  const Answer moment = call("chat_moment");
  EXPECT_EQ(vellora::json::parse(moment.text).as_object()[0].second.as_string(), "b.hang");

  // Refused without asking the service for another session, as the count of two requests at the
  // end of the test confirms.
  EXPECT_EQ(call("go_live", go_live_args("[]")).text, "already live");
  ASSERT_TRUE(eventually([&] { return events.log.saw_state("live"); }));
  // A window that opens now learns from the answer that the stream is out.
  EXPECT_EQ(vellora::json::write(with_state(call("live_info").text, "live")),
            vellora::json::write(with_state(live.text, "live")));
  EXPECT_EQ(vellora::json::parse(call("live_info").text).find("state")->as_string(), "live");
  // The host's voice is published because go_live_args() turns the microphone on.
  ASSERT_TRUE(eventually([&] { return relay.announced("voices/host.hang"); }));

  const Answer stopped = call("stop");
  EXPECT_TRUE(stopped.ok);
  EXPECT_EQ(stopped.text, "null");
  // Creating the session used the account's token; stopping it uses the session's own host token.
  EXPECT_EQ(calls().back(), "POST /api/sessions/s1/stop Bearer host-s1");
  EXPECT_FALSE(noted());
  EXPECT_EQ(call("live_info").text, "null");
  EXPECT_EQ(call("chat_moment").text, "null");
  EXPECT_EQ(events.log.states().back(), "ended");
  // A second stop answers the same and sends nothing: the two requests are the create and the
  // first stop.
  EXPECT_EQ(call("stop").text, "null");
  EXPECT_EQ(calls().size(), 2u);
  for (const auto& line : events.log.lines())
    EXPECT_EQ(line.find("SECRET-GRANT"), std::string::npos) << line;
}

// The keyring may take a call and not answer for a long while (no key loaded yet, a prompt
// nobody answers, a keyring that never replies). The session is live and can be stopped
// meanwhile; go-live answers once its session has ended, however it ended, while the keyring
// still holds the call; and a session whose stop the service confirmed leaves no note.
TEST_F(LiveCommands, AKeyringThatDoesNotAnswerHoldsNothingWhileLive) {
  struct Case {
    const char* ended_by;
    const char* id;
    bool refused_by_relay;
  };
  for (const Case& c : {Case{"stop", "s1", false}, Case{"the relay", "s2", true}}) {
    SCOPED_TRACE(c.ended_by);
    const std::string id = c.id;
    service.on("POST", "/api/sessions", json(200, session_body(id, grant())));
    service.on("POST", "/api/sessions/" + id + "/stop", json(204, ""));
    // The relay is changed through on_relay(), which hands the change to the relay's thread. It is
    // in place before go_live starts, so the stream's first connection is already refused.
    if (c.refused_by_relay) {
      relay.on_relay([this] {
        relay.relay().set_refuse(true, 401);
        return 0;
      });
    }
    // From here on a sealing waits inside the protector until answer() is called.
    protector->hang();
    auto going = vellora::testing::start(dispatcher, "go_live", go_live_args("[]"));
    if (!c.refused_by_relay) {
      // One waiting call means that go_live has got as far as sealing the token, so the stop below
      // really meets a keyring that is busy.
      ASSERT_TRUE(eventually([&] { return protector->waiting() == 1; }));
      auto stopping = vellora::testing::start(dispatcher, "stop");
      const bool stopped = stopping.wait_for(30s) == std::future_status::ready;
      // ASSERT_TRUE leaves the test at once. The keyring is let go first, so that the commands
      // still under way can end before the fixture is torn down.
      if (!stopped)
        protector->answer();
      ASSERT_TRUE(stopped) << "stop waited on the keyring";
      EXPECT_EQ(stopping.get(), (Answer{true, "null"}));
    }
    // Whatever the bound, the keyring has not answered yet: it answers only below.
    const bool answered_first = going.wait_for(30s) == std::future_status::ready;
    // Both results are taken before answer() and checked after it, so a failed check does not
    // leave the keyring hanging. The wait is for the relay's case, where nothing above made sure
    // that the sealing had begun.
    const bool keyring_still_asked = eventually([&] { return protector->waiting() == 1; });
    protector->answer();
    ASSERT_TRUE(answered_first) << "go_live waited on the keyring after its session ended";
    EXPECT_TRUE(keyring_still_asked);
    const Answer live = going.get();
    ASSERT_TRUE(live.ok) << live.text;
    EXPECT_EQ(vellora::json::parse(live.text).find("id")->as_string(), id);

    ASSERT_TRUE(eventually([&] { return call("live_info").text == "null"; }));
    const std::string stop_call = "POST /api/sessions/" + id + "/stop Bearer host-" + id;
    EXPECT_TRUE(eventually([&] { return calls().back() == stop_call; }));
    // The sealing has to be over before the note is looked for. Otherwise the check could pass
    // just before a late sealing wrote the note of a session that has already ended.
    ASSERT_TRUE(eventually([&] { return protector->answered() == 1; }));
    EXPECT_TRUE(eventually([&] { return !noted(); }));
    if (c.refused_by_relay) {
      // rfind() from position 0 compares the start of the text, as the rest of the message depends
      // on the connection.
      EXPECT_EQ(events.log.states().back().rfind("error relay connection failed: ", 0), 0u);
    }
  }
}

// Going live and stopping again and again while the keyring never answers: each go-live answers,
// and the sealings that wait for the keyring never take the threads that listing displays and
// joining a stream thread need.
TEST_F(LiveCommands, GoingLiveAndStoppingWhileTheKeyringHangsLeaveTheBlockingPoolFree) {
  service.on("POST", "/api/sessions", json(200, session_body("s1", grant())));
  service.on("POST", "/api/sessions/s1/stop", json(204, ""));
  protector->hang();
  bool all_answered = true;
  // Runs one round more than the pool has threads. If each hung sealing kept a pool thread, none
  // would be left by the last round, and listing the displays or joining the stream's thread would
  // wait for good.
  for (std::size_t i = 0; all_answered && i <= async::kBlockingThreads; ++i) {
    SCOPED_TRACE(i);
    auto going = vellora::testing::start(dispatcher, "go_live", go_live_args(R"(["monitor:L"])"));
    // Not live_info: it would wait behind a go-live stuck before it could store its session.
    all_answered =
        eventually([&] {
          auto live = state.live.try_lock();
          return live && (*live)->has_value();
        }) &&
        vellora::testing::start(dispatcher, "stop").wait_for(30s) == std::future_status::ready &&
        going.wait_for(30s) == std::future_status::ready;
    // get() would block on a go-live that is stuck, so it is called after all the waits have
    // succeeded.
    if (all_answered) {
      EXPECT_TRUE(going.get().ok);
    }
  }
  // Comes before the checks, so that a failed round does not leave sealings waiting during the
  // clean-up.
  protector->answer();
  EXPECT_TRUE(all_answered) << "a go-live or stop waited for a thread the hung keyring held";
  // Once no sealing is waiting, the late ones have had their answers, and none of them may leave a
  // note behind for a stopped session.
  ASSERT_TRUE(eventually([&] { return protector->waiting() == 0; }));
  EXPECT_TRUE(eventually([&] { return !noted(); }));
}

// A keyring that answers in time: go-live answers once the note is down, live.
TEST_F(LiveCommands, AKeyringThatAnswersLateStillNotesTheSession) {
  service.on("POST", "/api/sessions", json(200, session_body("s1", grant())));
  service.on("POST", "/api/sessions/s1/stop", json(204, ""));
  protector->hang();
  auto going = vellora::testing::start(dispatcher, "go_live", go_live_args("[]"));
  ASSERT_TRUE(eventually([&] { return protector->waiting() == 1; }));
  // The live session is free while the keyring is asked.
  EXPECT_EQ(vellora::json::parse(call("live_info").text).find("id")->as_string(), "s1");
  // The note holds the sealed token, so it cannot be written while the keyring is still being
  // asked.
  EXPECT_FALSE(noted());
  protector->answer();
  ASSERT_TRUE(going.get().ok);
  EXPECT_TRUE(noted());
  // read() opens the sealed token again, so this covers the way to the disk and back.
  EXPECT_EQ(note->read()->host_token, "host-s1");
}

// The list decides the order and a repeated id counts once: asking for L, R, L with R first in the
// list gives R, L. An id that is not connected is dropped if another one is left, and a null among
// the ids gives the single screen without a display.
TEST_F(LiveCommands, ScreensAreTheConnectedRequestedOnesInListOrder) {
  service.on("POST", "/api/sessions", json(200, session_body("s1", grant(), true)));
  service.on("POST", "/api/sessions/s1/stop", json(204, ""));
  struct Case {
    std::string displays;
    std::string screens;
  } cases[] = {
      {R"(["monitor:L","monitor:R","monitor:L"])", R"(["monitor:R","monitor:L"])"},
      {R"(["monitor:gone","monitor:L"])", R"(["monitor:L"])"},
      {R"(["monitor:L",null])", "[null]"},
  };
  std::swap(displays[0], displays[1]);  // the list comes primary first
  for (const auto& c : cases) {
    const Answer live = call("go_live", go_live_args(c.displays));
    ASSERT_TRUE(live.ok) << live.text;
    auto info = vellora::json::parse(live.text);
    EXPECT_EQ(vellora::json::write(info.as_object()[11].second), c.screens) << c.displays;
    // The service sent a password here too; the invite link leaves it out because the session is
    // public.
    EXPECT_EQ(info.as_object()[3].second.as_string(), "https://w/s1") << "public: no password";
    // Without this the next case would be answered with "already live".
    call("stop");
  }
}

// The screens are checked before the service is asked, so the first case sends nothing. A JSON
// error from the service is shown as a sentence, "not yours" becoming "Not yours.", while a reply
// that is not JSON falls back to its status.
TEST_F(LiveCommands, FailuresAnswerTheirTextsAndEndWhatWasObtained) {
  service.on("POST", "/api/sessions/sch-1/start", json(403, R"({"error":"not yours"})"));
  service.on("POST", "/api/sessions/sch-2/start", json(502, "<html>"));
  // This address has no scheme, so go_live fails after the session was created, and that session
  // then has to be stopped.
  service.on("POST", "/api/sessions/sch-3/start", json(200, session_body("s3", "r.example/x")));
  service.on("POST", "/api/sessions/s3/stop", json(204, ""));
  struct Case {
    std::string args;
    std::string error;
    std::vector<std::string> requests;
  } cases[] = {
      {go_live_args(R"(["monitor:gone"])"), "The selected screens are no longer connected.", {}},
      {go_live_args("[]", false, R"("sch-1")"),
       "Not yours.",
       {"POST /api/sessions/sch-1/start Bearer user-token {\"record\":false}"}},
      {go_live_args("[]", false, R"("sch-2")"),
       "the session API answered 502 Bad Gateway",
       {"POST /api/sessions/sch-2/start Bearer user-token {\"record\":false}"}},
      // The session exists by then: it is ended again, and no crash note is left.
      {go_live_args("[]", true, R"("sch-3")"),
       "invalid relay url",
       {"POST /api/sessions/sch-3/start Bearer user-token {\"record\":true}",
        "POST /api/sessions/s3/stop Bearer host-s3"}},
  };
  for (const auto& c : cases) {
    // Leaves just this case's requests to compare.
    service.clear_requests();
    EXPECT_EQ(call("go_live", c.args).text, c.error);
    EXPECT_EQ(calls(), c.requests) << c.error;
    EXPECT_FALSE(noted());
    EXPECT_EQ(call("live_info").text, "null");
  }
}

// The prepared session was made with recording on. A go-live that asks for the same uses it
// without a request; one that does not has to stop it first and create its own.
TEST_F(LiveCommands, APreparedSessionIsUsedOrEndedByItsReplayFlag) {
  service.on("POST", "/api/sessions", json(200, session_body("s2", grant())));
  service.on("POST", "/api/sessions/s1/stop", json(204, ""));
  service.on("POST", "/api/sessions/s2/stop", json(204, ""));
  auto prepared = api::parse_session(session_body("s1", grant()));
  for (bool same_flag : {true, false}) {
    service.clear_requests();
    *state.prepared.try_lock().value() = app::PreparedSession{prepared, true};
    const Answer live = call("go_live", go_live_args("[]", same_flag));
    ASSERT_TRUE(live.ok) << live.text;
    // Taken out of the state in both rounds, whether it was used or ended, so it cannot be used
    // twice.
    EXPECT_FALSE(state.prepared.try_lock().value()->has_value());
    if (same_flag) {
      EXPECT_EQ(vellora::json::parse(live.text).as_object()[0].second.as_string(), "s1");
      EXPECT_TRUE(calls().empty());
    } else {
      // The prepared session is stopped with its own host token before the new one is asked for
      // with the account's.
      EXPECT_EQ(calls(), (std::vector<std::string>{
                             "POST /api/sessions/s1/stop Bearer host-s1",
                             "POST /api/sessions Bearer user-token {\"record\":false}"}));
    }
    call("stop");
  }
  // A scheduled go-live leaves the prepared session where it is.
  service.on("POST", "/api/sessions/sch/start", json(200, session_body("s2", grant())));
  *state.prepared.try_lock().value() = app::PreparedSession{prepared, false};
  // The flags agree this time, both false, so it is the schedule alone that keeps the prepared
  // session from being used.
  ASSERT_TRUE(call("go_live", go_live_args("[]", false, R"("sch")")).ok);
  EXPECT_TRUE(state.prepared.try_lock().value()->has_value());
}

TEST_F(LiveCommands, AStreamThatEndsByItselfIsClearedAndStoppedAtTheService) {
  service.on("POST", "/api/sessions", json(200, session_body("s1", grant())));
  service.on("POST", "/api/sessions/s1/stop", json(204, ""));
  relay.on_relay([this] {
    relay.relay().set_refuse(true, 401);
    return 0;
  });
  // A relay that refuses the stream does not fail the command: the session was created, and the
  // refusal is reported later as an event.
  const Answer live = call("go_live", go_live_args("[]"));
  ASSERT_TRUE(live.ok);
  // Nothing was published: the answer never said otherwise.
  EXPECT_EQ(vellora::json::parse(live.text).find("state")->as_string(), "connecting");
  // The clean-up after the stream takes the record and stops the session; the note goes.
  ASSERT_TRUE(eventually([&] { return call("live_info").text == "null"; }));
  ASSERT_TRUE(eventually([&] { return !noted(); }));
  // The note may go before the stop's request has reached the service.
  EXPECT_TRUE(eventually([&] {
    // back() on an empty list is undefined, hence the check before it.
    return !calls().empty() && calls().back() == "POST /api/sessions/s1/stop Bearer host-s1";
  }));
  EXPECT_EQ(events.log.states().back().rfind("error relay connection failed: ", 0), 0u);
  // The clean-up has already taken the session, so this stop finds nothing and the service is not
  // asked a second time.
  EXPECT_EQ(call("stop").text, "null");
  EXPECT_EQ(calls().size(), 2u);
}

// Stands for a session whose stream is over but whose record is still in the state. It must not
// count as "already live": go_live stops it at the service and then creates the new one.
TEST_F(LiveCommands, ALeftoverRecordOfAnEndedStreamIsStoppedBeforeGoingLive) {
  service.on("POST", "/api/sessions", json(200, session_body("s2", grant())));
  service.on("POST", "/api/sessions/old/stop", json(204, ""));
  service.on("POST", "/api/sessions/s2/stop", json(204, ""));
  app::LiveSession old{.id = "old", .host_token = "host-old"};
  old.stream = std::make_shared<StreamHandle>();
  // There is no running thread behind this handle: an empty std::thread with its flag already set
  // to true.
  old.stream->thread =
      std::make_shared<StreamThread>(std::thread(), std::make_shared<std::atomic<bool>>(true));
  *state.live.try_lock().value() = std::move(old);
  const Answer live = call("go_live", go_live_args("[]"));
  ASSERT_TRUE(live.ok) << live.text;
  EXPECT_EQ(calls(),
            (std::vector<std::string>{"POST /api/sessions/old/stop Bearer host-old",
                                      "POST /api/sessions Bearer user-token {\"record\":false}"}));
}

TEST_F(LiveCommands, ARefusedCameraIsSwitchedOffAndTheSharerToldOnce) {
  service.on("POST", "/api/sessions", json(200, session_body("s1", grant())));
  service.on("POST", "/api/sessions/s1/stop", json(204, ""));
  // Set before going live, so the camera is refused at its first opening.
  camera->refuse_access = true;
  std::string args = go_live_args("[]");
  // "camera":false is 14 characters long. The closing quote in the search keeps it from matching
  // "cameraDevice".
  args.replace(args.find(R"("camera":false)"), 14, R"("camera":true)");

  const Answer live = call("go_live", args);
  // The refusal does not fail the go-live; the stream carries on without the camera.
  ASSERT_TRUE(live.ok) << live.text;
  // The line is compared as it was logged, with the payload still written as JSON, so the quotes
  // around the group's name keep their backslashes.
  const std::string error =
      R"(camera-error {"session":"s1","message":"Linux isn't letting Vellora use the camera. )"
      R"(Turn on access to the camera device for your user: add it to the \"video\" group, )"
      R"(then sign in again."})";
  auto errors = [&] {
    const auto lines = events.log.lines();
    return std::count(lines.begin(), lines.end(), error);
  };
  ASSERT_TRUE(eventually([&] { return errors() == 1; })) << events.log.lines().size() << " events";
  // The arguments asked for the camera, so false here shows that the session itself was changed,
  // not just the sharer told.
  EXPECT_NE(call("live_info").text.find(R"("camera":false)"), std::string::npos);
  EXPECT_FALSE(relay.announced("camera/host.hang"));
  // Once stopped, the stream has said everything it will say.
  EXPECT_TRUE(call("stop").ok);
  // Counted again after the stop, since an earlier count could miss a second message still on its
  // way.
  EXPECT_EQ(errors(), 1);
}

}  // namespace
}  // namespace vellora::stream
