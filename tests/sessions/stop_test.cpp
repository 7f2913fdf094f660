/*
 * Tests the end of a live session: the local stream is stopped, the service is asked to stop the
 * session, and the note in live.json is removed once the service has confirmed. The note belongs
 * to the go-live, told by its generation, for which it was written, and a stop of another
 * generation leaves it alone. The fixture runs the coroutine on its own runtime and then looks at
 * the flag and the file.
 */
#include "sessions/stop.hpp"

#include <gtest/gtest.h>

#include "fake_service/fake_service.hpp"
#include "platform/protect/fake.hpp"
#include "sessions/support.hpp"
#include "support/curl_transport.hpp"

namespace vellora::sessions {
namespace {

using fake::json;

class StopTest : public ::testing::Test {
 protected:
  fake::FakeService service;
  testing::TempFolder folder;
  platform::protect::FakeProtector protector;
  // The closures use the folder and the protector, so both are declared before the note and
  // outlive it.
  unfinished::LiveNote note{[this] { return std::optional(folder.path()); },
                            {[this](std::string_view p) { return protector.seal(p); },
                             [this](std::string_view s) { return protector.open(s); }}};
  async::Runtime runtime{2};
  bool stream_stopped = false;

  async::Task<void> stop_stream() {
    stream_stopped = true;
    co_return;
  }

  void stop(std::uint64_t generation) {
    app::LiveSession live;
    live.id = "s1";
    live.host_token = "host-s1";
    live.generation = generation;
    runtime.block_on(stop_live_session(vellora::testing::curl_transport(), std::move(live),
                                       service.base(), stop_stream(), note));
  }
  bool noted() const { return std::filesystem::exists(folder.path() / "live.json"); }
};

TEST_F(StopTest, AConfirmedStopForgetsThisGoLivesNote) {
  service.on("POST", "/api/sessions/s1/stop", json(200, "{}"));
  // The note is of generation 2. The first stop is confirmed too, but carries generation 1 and
  // must not remove it.
  note.note({"s1", "host-s1", service.base()}, 2);
  stop(1);  // an earlier go-live of the same session
  EXPECT_TRUE(stream_stopped);
  EXPECT_TRUE(noted());
  stop(2);
  EXPECT_FALSE(noted());
  EXPECT_EQ(service.requests().at(0).header("authorization"), "Bearer host-s1");
}

TEST_F(StopTest, ARefusedStopKeepsTheNoteButStillEndsTheStream) {
  service.on("POST", "/api/sessions/s1/stop", json(404, R"({"error":"gone"})"));
  note.note({"s1", "host-s1", service.base()}, 1);
  stop(1);
  EXPECT_TRUE(stream_stopped);
  // Without a confirmation the note stays, even when the refusal is a 404.
  EXPECT_TRUE(noted());
}

// Cut off by the caller's time limit: the caller learns the stop did not finish, and nothing is
// reported as a refused stop.
TEST_F(StopTest, AStopCutOffByATimeLimitIsNotTakenForAFinishedOne) {
  auto silent = json(200, "{}");
  // The request gets no reply, so only the limit of 300 ms ends the wait.
  silent.never_answer = true;
  service.on("POST", "/api/sessions/s1/stop", silent);
  note.note({"s1", "host-s1", service.base()}, 1);
  app::LiveSession live;
  live.id = "s1";
  live.host_token = "host-s1";
  live.generation = 1;
  auto stopping = stop_live_session(vellora::testing::curl_transport(), std::move(live),
                                    service.base(), stop_stream(), note);
  auto limited = async::with_timeout(std::chrono::milliseconds(300), std::move(stopping));
  // An empty result means the limit struck first. The stream was stopped all the same, so its end
  // does not depend on the service's answer.
  EXPECT_FALSE(runtime.block_on(std::move(limited)));
  EXPECT_TRUE(stream_stopped);
  EXPECT_TRUE(noted());
}

}  // namespace
}  // namespace vellora::sessions
