/*
 * Checks what happens to a live session when windows are closed or minimised, the program quits or
 * a stream ends, on a fake desktop and with a fake service reached through curl. The fixture
 * forwards the desktop's window events to on_window_event, and a test counts as live once it has
 * filled the slot in state.live. Stopping a session runs on the runtime's threads, so its results
 * are polled for, while window changes can be checked as soon as the call returns. The crash note
 * is deleted once the service confirms the stop and otherwise stays.
 */
#include "windows/quit.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "base/log.hpp"
#include "fake_service/fake_service.hpp"
#include "main/register.hpp"
#include "platform/http/curl.hpp"
#include "platform/protect/fake.hpp"
#include "platform/shell/fake_shell.hpp"
#include "support/commands.hpp"
#include "support/eventually.hpp"
#include "unfinished/note.hpp"
#include "windows/windows.hpp"

namespace vellora::windows {
namespace {

using namespace std::chrono_literals;

using vellora::testing::NoEvents;

// A folder of the test's own in place of the user's configuration folder, where the crash note
// lives.
class ConfigFolder {
 public:
  ConfigFolder() {
    // mkdtemp writes the real folder name over the X characters, so the pattern has to be a
    // writable string and holds the path afterwards.
    std::string pattern = (std::filesystem::path(::testing::TempDir()) / "vellora-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    // The last argument replaces a value that is already set; the change holds for the whole
    // process and outlasts this object.
    setenv("XDG_CONFIG_HOME", path_.c_str(), 1);
  }
  ~ConfigFolder() {
    // The error_code overload doesn't throw on a failed removal, which from a destructor would end
    // the process.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ConfigFolder(const ConfigFolder&) = delete;
  ConfigFolder& operator=(const ConfigFolder&) = delete;

 private:
  std::filesystem::path path_;
};

// The quit flow and the clean-up with the stop step the program wires: the stream stopped, the
// session stopped at the service and, once it confirmed, the crash note deleted.
class SessionLifecycle : public ::testing::Test {
 protected:
  SessionLifecycle() {
    setenv("VELLORA_API_URL", service.base().c_str(), 1);
    // Set before install_once, and without colours because tests search the captured log for plain
    // text.
    setenv("SPDLOG_LEVEL", "warn", 1);
    setenv("NO_COLOR", "1", 1);
    log::install_once();
    // The callback reads end at the time of the event, so a test can still change it after the
    // fixture is built, as the one with the manual clock does.
    desktop.on_window_event(
        [this](platform::shell::Window& window, platform::shell::WindowEvent& event) {
          on_window_event(app, end, window, event);
        });
    desktop.create_window({.label = "main", .title = "Vellora"});
  }

  // A live session whose stream counts its stops.
  app::LiveSession live_session(std::string id, std::uint64_t generation = 1) {
    app::LiveSession session{.id = std::move(id), .host_token = "host-secret"};
    session.generation = generation;
    // The lambda is itself the coroutine and reaches the fixture through the closure, so stop_run
    // has to stay alive until its task has run.
    session.stop_run = [this]() -> async::Task<void> {
      ++stream_stops;
      co_return;
    };
    return session;
  }

  // The crash note of a session gone live, as go-live leaves it.
  void note(const std::string& id) {
    const auto path = live_note->path();
    ASSERT_TRUE(path);
    // The temporary stream closes at the end of this statement, so the text is written out before
    // noted() looks for the file.
    std::ofstream(*path) << unfinished::note_text({id, "sealed-token", service.base()});
    ASSERT_TRUE(noted());
  }
  bool noted() const {
    const auto path = live_note->path();
    return path && std::filesystem::exists(*path);
  }

  // The quit ends on a runtime thread, so the exit code is polled every 10 ms for about 10 seconds
  // at the longest. An empty result means that the program didn't exit in that time.
  std::optional<int> exited() {
    for (int i = 0; i < 1000 && !desktop.exit_code(); ++i)
      std::this_thread::sleep_for(10ms);
    return desktop.exit_code();
  }

  // First, so that XDG_CONFIG_HOME points at the temporary folder before live_note is built, and
  // the folder is removed after the other members are gone.
  ConfigFolder config;
  fake::FakeService service;
  platform::shell::FakeShell desktop;
  app::AppState state;
  NoEvents events;
  std::shared_ptr<platform::http::Transport> http = platform::http::curl::curl_transport();
  std::shared_ptr<unfinished::LiveNote> live_note =
      unfinished::user_live_note(std::make_shared<platform::protect::FakeProtector>());
  SessionEnd end = program::session_end_hooks(http, live_note);
  // Atomic because a stop can run on a runtime thread while the test thread reads the count.
  std::atomic<int> stream_stops{0};
  // Last, so that its tasks end before what they use.
  async::Runtime runtime{2};
  app::App app{state, runtime, events, *http, &desktop};
};

TEST_F(SessionLifecycle, ChatStaysAndMainClosesAtOnceWhenNotLive) {
  auto chat = desktop.create_window(
      platform::shell::secondary_window("chat", "index.html", "Vellora chat", {360, 760}));
  desktop.request_close("chat");
  EXPECT_NE(desktop.window("chat"), nullptr);
  EXPECT_FALSE(desktop.exit_code());

  chat->hide();  // left over from an earlier session
  desktop.request_close("main");
  // With nothing live, the window and the exit code are settled within request_close, so no
  // polling is needed here.
  EXPECT_EQ(desktop.window("main"), nullptr);
  EXPECT_EQ(desktop.exit_code(), 0);
  EXPECT_EQ(stream_stops, 0);
  EXPECT_TRUE(service.requests().empty());
}

// The panel holds the stream's controls: a main window minimised while live (after the panel's
// expand brought it back) gives the panel its place again; when nothing is live it stays away.
TEST_F(SessionLifecycle, MinimisingTheMainWindowWhileLiveBringsThePanelBack) {
  auto main = desktop.fake_window("main");
  main->minimize();
  EXPECT_EQ(desktop.window("panel"), nullptr);

  **state.live.try_lock() = live_session("s1");
  open_live_panel(desktop);
  restore_main_window(desktop);
  auto panel = desktop.fake_window("panel");
  ASSERT_NE(panel, nullptr);
  EXPECT_FALSE(panel->is_visible());
  main->minimize();
  EXPECT_TRUE(panel->is_visible());
  EXPECT_FALSE(main->is_visible());
  // And back again by the panel's expand, as often as the person likes.
  restore_main_window(desktop);
  EXPECT_TRUE(main->is_visible() && !main->minimized());
  main->minimize();
  EXPECT_TRUE(panel->is_visible());
  EXPECT_EQ(stream_stops, 0);
}

TEST_F(SessionLifecycle, ClosingWhileLiveStopsTheStreamAndTheSessionThenExits) {
  service.on("POST", "/api/sessions/s1/stop", fake::json(200, "{}"));
  note("s1");
  **state.live.try_lock() = live_session("s1");
  desktop.request_close("main");
  EXPECT_NE(desktop.window("main"), nullptr);  // stays until the process ends
  EXPECT_EQ(exited(), 0);
  EXPECT_EQ(stream_stops, 1);
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/sessions/s1/stop");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer host-secret");
  // The quit takes the session out of the slot, so a later clean-up finds nothing to stop a second
  // time.
  EXPECT_FALSE(**state.live.try_lock());
  EXPECT_FALSE(noted()) << "the service confirmed: nothing is left for the next start";
}

TEST_F(SessionLifecycle, AServiceThatHangsIsGivenUpAfterThreeSeconds) {
  async::ManualClock clock;
  // Swapped in before the close, so that the quit's time limit runs on manual time instead of
  // three real seconds.
  end.clock = &clock;
  service.on("POST", "/api/sessions/s1/stop", fake::Scripted{.never_answer = true});
  note("s1");
  **state.live.try_lock() = live_session("s1");
  ::testing::internal::CaptureStdout();
  desktop.request_close("main");
  ASSERT_TRUE(service.wait_for_requests(1));
  // The time limit has to be asleep on the clock before time moves. Then 2999 ms falls one short
  // of it, and the last 1 ms reaches 3000.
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
  EXPECT_EQ(logged.find("host-secret"), std::string::npos);
  EXPECT_EQ(stream_stops, 1);
  EXPECT_TRUE(noted()) << "unconfirmed: the next start ends the session";
}

TEST_F(SessionLifecycle, ABusyLiveLockCountsAsLiveAndTheQuitWaitsForIt) {
  service.on("POST", "/api/sessions/s2/stop", fake::json(200, "{}"));
  {
    // Holding this guard plays a go-live that is under way: the quit can't look into the slot and
    // has to assume a live session. The end of the block releases the lock after s2 is stored, so
    // the quit finds s2 and stops it.
    auto going_live = state.live.try_lock();
    desktop.request_close("main");
    EXPECT_NE(desktop.window("main"), nullptr);
    // The quit waits for the live lock, and only ends the process after it got it.
    ASSERT_TRUE(vellora::testing::eventually([&] { return state.live.waiting() == 1; }));
    EXPECT_FALSE(desktop.exit_code());
    **going_live = live_session("s2");  // the go-live that held the lock finishes
  }
  EXPECT_EQ(exited(), 0);
  EXPECT_EQ(stream_stops, 1);
  EXPECT_TRUE(service.wait_for_requests(1));
}

TEST_F(SessionLifecycle, CleanUpPutsTheLiveWindowsAwayAndEndsTheSessionOnce) {
  service.on("POST", "/api/sessions/s1/stop", fake::json(200, "{}"));
  desktop.create_window(platform::shell::secondary_window("overlay-0", "index.html?overlay=a",
                                                          "Vellora pointers", {100, 100}));
  open_live_panel(desktop);
  open_chat_window(desktop);
  note("s1");
  **state.live.try_lock() = live_session("s1");

  // The windows are put away before this call returns, but the session's stop goes on in the
  // background. That is why the window checks follow at once and the note is polled for.
  after_stream_end({&app, &end, "s1", 1, service.base()});
  EXPECT_EQ(desktop.window("overlay-0"), nullptr);
  EXPECT_TRUE(desktop.fake_window("main")->is_visible());
  EXPECT_FALSE(desktop.fake_window("panel")->is_visible());
  EXPECT_FALSE(desktop.fake_window("chat")->is_visible());
  for (int i = 0; i < 1000 && noted(); ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(noted());
  EXPECT_EQ(stream_stops, 1);
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(service.requests()[0].target, "/api/sessions/s1/stop");
  EXPECT_EQ(service.requests()[0].header("authorization"), "Bearer host-secret");
  EXPECT_FALSE(**state.live.try_lock());
  EXPECT_FALSE(desktop.exit_code());
}

TEST_F(SessionLifecycle, CleanUpLeavesOtherGoLivesAlone) {
  struct Case {
    const char* what;
    std::string live_id;
    std::uint64_t live_generation;
    bool taken;
  };
  // The clean-up below is for s1 at generation 1, and both have to match the slot. For s1 at
  // generation 2 the id matches, but the stream belongs to a newer go-live and must keep running.
  const Case cases[] = {
      {"the ended go-live", "s1", 1, true},
      {"already taken by stop or the quit", "", 0, false},
      {"another session since", "s2", 2, false},
      {"the same session gone live again", "s1", 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    stream_stops = 0;
    if (c.live_id.empty())
      **state.live.try_lock() = std::nullopt;
    else
      **state.live.try_lock() = live_session(c.live_id, c.live_generation);
    service.on("POST", "/api/sessions/s1/stop", fake::json(200, "{}"));
    runtime.block_on(finish_ended_session(app, end, "s1", 1, service.base()));
    EXPECT_EQ(stream_stops, c.taken ? 1 : 0);
    // A session that wasn't taken stays in the slot. The second condition covers the case that
    // starts with an empty slot.
    EXPECT_EQ((*state.live.try_lock())->has_value(), !c.taken && !c.live_id.empty());
  }
}

TEST_F(SessionLifecycle, WindowFailuresDuringCleanUpAreLoggedAndSkipped) {
  open_live_panel(desktop);
  open_chat_window(desktop);
  // Bringing the main window back is part of closing the panel, so this failure is logged under
  // the panel. The chat window has to be hidden all the same.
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

}  // namespace
}  // namespace vellora::windows
