/*
 * Checks how closing the main window, or the end of a stream, leads to one orderly stop of the
 * live session. Window events from a fake shell go to the quit code, which takes the session out
 * of the shared state and runs the stop function set by the fixture; that joins the stream's own
 * stop with a request to a fake service. Most of this work runs on the runtime's threads, so the
 * tests wait for an exit code, a request or a counter before they look at results. A manual clock
 * stands in where the time limit matters.
 */
#include "main/quit.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "api/call.hpp"
#include "api/context.hpp"
#include "api/reply.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "fake_service/fake_service.hpp"
#include "main/windows.hpp"
#include "platform/shell/fake_shell.hpp"
#include "support/curl_transport.hpp"

namespace vellora::app {
namespace {

using namespace std::chrono_literals;

class NoEvents final : public Events {
 public:
  void emit(std::string_view, const json::Value&) override {}
};

// The service half of a stop as the program sends it.
async::Task<void> post_stop(std::string base, std::string id, std::string token) {
  // The coroutine takes its strings by value because it may still be running when the caller's own
  // are gone.
  api::ApiContext context = api::make_api_context(vellora::testing::curl_transport(), base);
  api::Request request = context.request(api::Method::post, "/api/sessions/" + id + "/stop");
  request.bearer = std::move(token);
  co_await api::call(context, std::move(request), api::Reach::bare, api::check_status);
}

class SessionLifecycle : public ::testing::Test {
 protected:
  SessionLifecycle() {
    setenv("VELLORA_API_URL", service.base().c_str(), 1);
    setenv("SPDLOG_LEVEL", "warn", 1);
    // Some tests search the log for whole phrases, which colour codes could break up.
    setenv("NO_COLOR", "1", 1);
    log::install_once();
    // Connected before the main window is made, so no event of that window can be missed.
    desktop.on_window_event([this](shell::Window& window, shell::WindowEvent& event) {
      on_window_event(app, end, window, event);
    });
    desktop.create_window({.label = "main", .title = "Vellora"});
    end.stop = [this](app::LiveSession session, std::string base) -> async::Task<void> {
      // Counted on entry and again at the end: stops shows that a stop was begun, even one that
      // hangs, and stops_done that it has run its course.
      ++stops;
      const std::string id = session.id, token = session.host_token;
      try {
        // Runs both halves, and what the service half throws comes out here. The error is logged
        // and not passed on, so a refused stop still reaches the second counter.
        co_await join_stop(app::stop_stream(session), post_stop(base, id, token));
      } catch (const Error& e) {
        log::warn("tessivar", "failed to mark session stopped", {{"error", error_text(e)}});
      }
      ++stops_done;
    };
  }

  // A live session whose stream notes that it was stopped.
  app::LiveSession live_session(std::string id, std::uint64_t generation = 1) {
    app::LiveSession session{.id = std::move(id), .host_token = "host-secret"};
    session.generation = generation;
    session.stop_run = [this]() -> async::Task<void> {
      stream_stopped = true;
      co_return;
    };
    return session;
  }

  // Polls for up to 1000 times 10 ms, ten seconds, because the exit code may be set from another
  // thread. Empty means the program did not exit in that time.
  std::optional<int> exited() {
    for (int i = 0; i < 1000 && !desktop.exit_code(); ++i)
      std::this_thread::sleep_for(10ms);
    return desktop.exit_code();
  }

  fake::FakeService service;
  shell::FakeShell desktop;
  AppState state;
  NoEvents events;
  SessionEnd end;
  // Atomic because the stop runs on the runtime's threads while the test reads these.
  std::atomic<int> stops{0};
  std::atomic<int> stops_done{0};
  std::atomic<bool> stream_stopped{false};
  // Last, so that its tasks end before what they use.
  async::Runtime runtime{2};
  // Holds references to the members above, so it has to be declared after them.
  App app{state, runtime, events, vellora::testing::curl_transport(), &desktop};
};

TEST_F(SessionLifecycle, ChatStaysAndMainClosesAtOnceWhenNotLive) {
  auto chat = desktop.create_window(
      shell::secondary_window("chat", "index.html", "Vellora chat", {360, 760}));
  // Closing the chat keeps its window and does not end the program.
  desktop.request_close("chat");
  EXPECT_NE(desktop.window("chat"), nullptr);
  EXPECT_FALSE(desktop.exit_code());

  chat->hide();  // left over from an earlier session
  desktop.request_close("main");
  // Without a session there is nothing to wait for: the window and the exit code are checked
  // straight after the request, with no polling.
  EXPECT_EQ(desktop.window("main"), nullptr);
  EXPECT_EQ(desktop.exit_code(), 0);
  EXPECT_EQ(stops, 0);
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(SessionLifecycle, ClosingWhileLiveStopsTheStreamAndTheSessionThenExits) {
  service.on("POST", "/api/sessions/s1/stop", fake::json(200, "{}"));
  **state.live.try_lock() = live_session("s1");
  desktop.request_close("main");
  EXPECT_NE(desktop.window("main"), nullptr);  // stays until the process ends
  EXPECT_EQ(exited(), 0);
  EXPECT_TRUE(stream_stopped);
  const auto requests = service.requests();
  // One request exactly: the session was posted as stopped once, with the host's token.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/api/sessions/s1/stop");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer host-secret");
  // The quit took the session out of the state, so nothing else can stop it a second time.
  EXPECT_FALSE(**state.live.try_lock());
}

// The time limit runs on a manual clock, so the three seconds pass without real waiting and the
// edge can be checked to the millisecond: still running at 2999, over at 3000.
TEST_F(SessionLifecycle, AServiceThatHangsIsGivenUpAfterThreeSeconds) {
  async::ManualClock clock;
  end.clock = &clock;
  service.on("POST", "/api/sessions/s1/stop", fake::Scripted{.never_answer = true});
  **state.live.try_lock() = live_session("s1");
  ::testing::internal::CaptureStdout();
  desktop.request_close("main");
  ASSERT_TRUE(service.wait_for_requests(1));
  // The limit must be asleep on the clock before time moves; an advance made earlier would not
  // count towards it.
  clock.wait_for_sleepers(1);
  clock.advance(2999ms);
  // The time limit still sleeps and the service never answers: nothing can end the quit yet.
  EXPECT_EQ(clock.sleepers(), 1u);
  EXPECT_FALSE(desktop.exit_code());
  clock.advance(1ms);
  EXPECT_EQ(exited(), 0);
  std::fflush(stdout);
  const std::string logged = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(logged.find("quit before the session could be stopped; its room will end it"),
            std::string::npos)
      << logged;
  // The host's token must not end up in the log.
  EXPECT_EQ(logged.find("host-secret"), std::string::npos);
}

TEST_F(SessionLifecycle, ABusyLiveLockCountsAsLiveAndTheQuitWaitsForIt) {
  service.on("POST", "/api/sessions/s2/stop", fake::json(200, "{}"));
  {
    // Holds the lock as a go-live in progress would. The quit cannot see whether a session exists,
    // so it must wait and not exit.
    auto going_live = state.live.try_lock();
    desktop.request_close("main");
    EXPECT_NE(desktop.window("main"), nullptr);
    // Gives a quit that does not wait the time to show itself.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(desktop.exit_code());
    **going_live = live_session("s2");  // the go-live that held the lock finishes
  }
  EXPECT_EQ(exited(), 0);
  // The session that appeared while the quit was waiting was stopped too, and once.
  EXPECT_EQ(stops, 1);
  EXPECT_TRUE(service.wait_for_requests(1));
}

TEST_F(SessionLifecycle, CleanUpPutsTheLiveWindowsAwayAndEndsTheSessionOnce) {
  service.on("POST", "/api/sessions/s1/stop", fake::json(200, "{}"));
  desktop.create_window(
      shell::secondary_window("overlay-0", "index.html?overlay=a", "Vellora pointers", {100, 100}));
  open_live_panel(desktop);
  open_chat_window(desktop);
  **state.live.try_lock() = live_session("s1");

  after_stream_end({&app, &end, "s1", 1, service.base()});
  // The pointer sheet is closed for good, while the panel and the chat stay as hidden windows and
  // the main window is shown again.
  EXPECT_EQ(desktop.window("overlay-0"), nullptr);
  EXPECT_TRUE(desktop.fake_window("main")->is_visible());
  EXPECT_FALSE(desktop.fake_window("panel")->is_visible());
  EXPECT_FALSE(desktop.fake_window("chat")->is_visible());
  // The stop goes on in the background after the call returns, so wait up to ten seconds for it.
  for (int i = 0; i < 1000 && stops_done == 0; ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(stops_done, 1);
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(service.requests()[0].target, "/api/sessions/s1/stop");
  EXPECT_FALSE(desktop.exit_code());
}

// The id and the generation must both match before the clean-up takes the session. The generation
// tells two go-lives of the same session apart: s1 with 2 is left alone when s1 with 1 has ended.
TEST_F(SessionLifecycle, CleanUpLeavesOtherGoLivesAlone) {
  struct Case {
    const char* what;
    std::string live_id;
    std::uint64_t live_generation;
    bool taken;
  };
  const Case cases[] = {
      {"the ended go-live", "s1", 1, true},
      {"already taken by stop or the quit", "", 0, false},
      {"another session since", "s2", 2, false},
      {"the same session gone live again", "s1", 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The counter belongs to the fixture and would otherwise carry over from the case before.
    stops = 0;
    if (c.live_id.empty())
      **state.live.try_lock() = std::nullopt;
    else
      **state.live.try_lock() = live_session(c.live_id, c.live_generation);
    service.on("POST", "/api/sessions/s1/stop", fake::json(200, "{}"));
    runtime.block_on(finish_ended_session(app, end, "s1", 1, service.base()));
    EXPECT_EQ(stops, c.taken ? 1 : 0);
    // A session is still there if it was not taken and there was one: true for the two newer
    // go-lives, false for the taken one and for the empty state.
    EXPECT_EQ((*state.live.try_lock())->has_value(), !c.taken && !c.live_id.empty());
  }
}

TEST_F(SessionLifecycle, WindowFailuresDuringCleanUpAreLoggedAndSkipped) {
  open_live_panel(desktop);
  open_chat_window(desktop);
  // The first step of the clean-up that touches the main window fails. The chat must be hidden all
  // the same, which shows that the later steps still run.
  desktop.fake_window("main")->fail_next("the window is gone");
  ::testing::internal::CaptureStdout();
  after_stream_end({&app, &end, "s9", 1, service.base()});
  std::fflush(stdout);
  const std::string logged = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(logged.find("couldn't close the live panel error=the window is gone"),
            std::string::npos)
      << logged;
  EXPECT_FALSE(desktop.fake_window("chat")->is_visible());
}

TEST(JoinStop, WaitsForBothAndAnswersTheServiceHalf) {
  async::Runtime runtime{2};
  std::atomic<bool> stream_done{false};
  auto stream_half = [&]() -> async::Task<void> {
    // The stream half ends well after the service half, so a join that returned with the first to
    // finish would leave stream_done false.
    co_await async::sleep_for(20ms);
    stream_done = true;
    throw Error("stream trouble is not the stop's outcome");
  };
  auto service_ok = []() -> async::Task<void> { co_return; };
  auto service_refused = []() -> async::Task<void> {
    throw Error("HTTP status client error (404 Not Found)");
    // Not reached, but it makes the lambda a coroutine: the error is then kept in the task and
    // thrown when awaited, not at the call.
    co_return;
  };
  runtime.block_on(join_stop(stream_half(), service_ok()));
  EXPECT_TRUE(stream_done);
  stream_done = false;
  try {
    runtime.block_on(join_stop(stream_half(), service_refused()));
    FAIL() << "no error";
  } catch (const Error& e) {
    // Both halves throw here, and the service's error is the one that comes out.
    EXPECT_EQ(error_text(e), "HTTP status client error (404 Not Found)");
  }
  EXPECT_TRUE(stream_done);
}

}  // namespace
}  // namespace vellora::app
