// The commands that change a running stream: the live switches, and adding and removing screens
// through the dispatcher against a real run (screens without a display, the loopback relay).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <utility>

#include "base/log.hpp"
#include "stream/commands.hpp"
#include "stream/live_commands.hpp"
#include "stream/relay_fixture.hpp"
#include "stream/thread.hpp"
#include "support/commands.hpp"
#include "support/curl_transport.hpp"

namespace vellora::stream {
namespace {

using namespace std::chrono_literals;
using vellora::testing::eventually;

using vellora::testing::Answer;
using vellora::testing::NoEvents;

class LiveChanges : public ::testing::Test {
 protected:
  LiveChanges() {
    setenv("SPDLOG_LEVEL", "off", 1);
    log::install_once();
    auto hooks = std::make_shared<LiveHooks>();
    hooks->list_displays = [this] { return displays; };
    hooks->extras.start = [this](app::App&, const std::string& base, std::uint64_t index,
                                 const displays::DisplayInfo& display) {
      std::lock_guard lock(mutex);
      extras.push_back("start " + base + " " + std::to_string(index) + " " +
                       display.id.value_or("main"));
    };
    hooks->extras.stop = [this](app::App&, std::uint64_t index) {
      std::lock_guard lock(mutex);
      extras.push_back("stop " + std::to_string(index));
    };
    stream::attach_commands(dispatcher, hooks);
  }

  ~LiveChanges() override {
    if (stream)
      runtime.block_on(stop_stream(stream));
  }

  // Goes live on `screens` with a real run; every screen's stop switch is kept by its index.
  void go_live(std::vector<displays::DisplayInfo> screens) {
    StreamStart s;
    s.session = "s1";
    s.relay_url = relay.relay().url("b");
    s.broadcast = "b.hang";
    s.request.screens = screens;
    s.screen_hooks = testing::screens_without_display();
    // Starting a screen takes a while, as a real capture does: two adds overlap.
    auto immediate = s.screen_hooks.start_capture;
    s.screen_hooks.start_capture = [this, immediate](
                                       std::optional<std::string> display,
                                       std::shared_ptr<const capture::FrameRateCell> cell)
        -> async::Task<wgc::CaptureStarted> {
      co_await async::sleep_for(150ms);
      // What no start of a screen expects: it kills the service of adds.
      if (display && display == breaks_adds)
        throw 42;
      co_return co_await immediate(std::move(display), std::move(cell));
    };
    auto tasks = s.screen_hooks.start_tasks;
    s.screen_hooks.start_tasks = [this, tasks](const StartedScreen& screen,
                                               const ScreenContext& context,
                                               std::shared_ptr<async::Watched<bool>> stop) {
      std::lock_guard lock(mutex);
      stops[screen.index] = stop;
      return tasks(screen, context, stop);
    };
    s.relay.backoff_initial = 50ms;
    stream = start_stream(std::move(s)).handle;
    LiveSession session{.id = "s1"};
    session.broadcast = "b.hang";
    session.stream = stream;
    for (std::size_t i = 0; i < screens.size(); ++i)
      session.screens.push_back({i, screens[i]});
    *state.live.try_lock().value() = std::move(session);
  }

  // A session record with switches but no run behind it.
  void live_without_run() {
    LiveSession session{.id = "s1"};
    session.stream = std::make_shared<StreamHandle>();
    session.screens.push_back({0, displays::main_display()});
    *state.live.try_lock().value() = std::move(session);
  }

  // `call` answers with the error's own text; a sent call's answer is unwrapped where it is read.
  std::future<Answer> send(const std::string& name, const std::string& args) {
    return vellora::testing::start(dispatcher, name, args);
  }
  Answer call(const std::string& name, const std::string& args = "{}") {
    return vellora::testing::error_as_text(send(name, args).get());
  }

  bool stopped(std::uint64_t index) {
    std::lock_guard lock(mutex);
    return stops.count(index) && stops[index]->get();
  }
  std::vector<std::string> extras_seen() {
    std::lock_guard lock(mutex);
    return extras;
  }

  LiveControls controls() { return state.live.try_lock().value()->value().stream->controls->get(); }

  testing::RelayThread relay;
  async::Runtime runtime{2};
  app::AppState state;
  NoEvents events;
  app::App application{state, runtime, events, vellora::testing::curl_transport()};
  app::Dispatcher dispatcher{application};
  std::shared_ptr<StreamHandle> stream;
  std::vector<displays::DisplayInfo> displays{
      {.name = "Right", .id = "monitor:R", .device = "R", .primary = true},
      {.name = "Left", .id = "monitor:L", .device = "L"},
      {.name = "Top", .id = "monitor:T", .device = "T"}};

  // The capture display whose start throws something that is not an exception.
  std::optional<std::string> breaks_adds;

  std::mutex mutex;
  std::map<std::uint64_t, std::shared_ptr<async::Watched<bool>>> stops;
  std::vector<std::string> extras;
};

TEST_F(LiveChanges, SwitchesAnswerAsTheTableSaysLiveAndNotLive) {
  const Answer null{true, "null"};
  const Answer not_live{false, "not live"};
  struct Case {
    std::string command;
    std::string args;
    Answer when_not_live;
  } cases[] = {
      {"set_paused", R"({"paused":true})", not_live},
      {"set_redact", R"({"enabled":true})", not_live},
      {"set_mirror", R"({"enabled":true})", not_live},
      {"add_screens", R"({"displays":[]})", not_live},
      {"add_screens",
       R"({"displays":["monitor:gone"]})",
       {false, "The selected screens are no longer connected."}},
      {"remove_screens", R"({"displays":[]})", {true, "[]"}},
      {"remove_screens", R"({"displays":[null]})", not_live},
  };
  for (const auto& c : cases)
    EXPECT_EQ(call(c.command, c.args), c.when_not_live) << c.command << " " << c.args;

  live_without_run();
  auto& watched = *state.live.try_lock().value()->value().stream->controls;
  const auto before = watched.version();
  // Writing a switch that is already so wakes nobody: the version moves once for two writes.
  EXPECT_EQ(call("set_paused", R"({"paused":true})"), null);
  EXPECT_EQ(call("set_paused", R"({"paused":true})"), null);
  EXPECT_EQ(watched.version(), before + 1);
  EXPECT_EQ(call("set_redact", R"({"enabled":true})"), null);
  EXPECT_EQ(controls(), (LiveControls{.paused = true, .redact = true}));
  const auto info = vellora::json::parse(call("live_info").text);
  EXPECT_EQ(vellora::json::write(info.as_object()[9].second), "true") << "paused";
  EXPECT_EQ(vellora::json::write(info.as_object()[10].second), "true") << "redact";

  auto mirror = state.live.try_lock().value()->value().stream->mirror;
  EXPECT_EQ(call("set_mirror", R"({"enabled":false})"), null);
  EXPECT_FALSE(mirror->load());
  EXPECT_EQ(call("set_mirror", R"({"enabled":true})"), null);
  EXPECT_TRUE(mirror->load());

  // Refused by the argument decoding; nothing changes.
  for (const char* args : {R"({})", R"({"paused":"no"})", R"({"paused":null})"})
    EXPECT_FALSE(call("set_paused", args).ok) << args;
  EXPECT_EQ(call("set_paused", R"({"paused":false})"), null);
  EXPECT_EQ(controls(), (LiveControls{.redact = true}));
}

TEST_F(LiveChanges, AddedScreensJoinAndRemovedOnesLeaveWhileTheOthersGoOn) {
  go_live({displays[1]});
  ASSERT_TRUE(eventually([&] { return relay.announced("b.hang"); }));

  // The connected one of the two is added; its broadcast comes with the next index.
  EXPECT_EQ(call("add_screens", R"({"displays":["monitor:gone","monitor:R"]})"),
            (Answer{true, R"(["monitor:L","monitor:R"])"}));
  EXPECT_TRUE(eventually([&] { return relay.announced("b-2.hang"); }));
  // Already streamed, by id or as the main display whose primary twin is streamed: no request.
  EXPECT_EQ(call("add_screens", R"({"displays":["monitor:R"]})").text,
            R"(["monitor:L","monitor:R"])");
  EXPECT_EQ(call("add_screens", R"({"displays":[null]})").text, R"(["monitor:L","monitor:R"])");
  // So the next screen still gets index 2.
  EXPECT_EQ(call("add_screens", R"({"displays":["monitor:T"]})").text,
            R"(["monitor:L","monitor:R","monitor:T"])");

  // Named twice, removed once; the screens left go on.
  EXPECT_EQ(call("remove_screens", R"({"displays":["monitor:R","monitor:R","monitor:gone"]})"),
            (Answer{true, R"(["monitor:L","monitor:T"])"}));
  EXPECT_TRUE(eventually([&] { return stopped(1); }));
  EXPECT_FALSE(stopped(0));
  EXPECT_FALSE(stopped(2));
  EXPECT_EQ(call("remove_screens", R"({"displays":["monitor:T"]})").text, R"(["monitor:L"])");

  // The last working screen stays.
  EXPECT_EQ(call("remove_screens", R"({"displays":["monitor:L"]})"),
            (Answer{false, "it's the only screen being streamed; stop streaming instead"}));
  EXPECT_EQ(call("live_info").text.find(R"("screens":["monitor:L"])") != std::string::npos, true);
  EXPECT_FALSE(stopped(0));
  EXPECT_TRUE(relay.announced("b.hang"));

  EXPECT_EQ(extras_seen(),
            (std::vector<std::string>{"start b.hang 1 monitor:R", "start b.hang 2 monitor:T",
                                      "stop 1", "stop 2"}));
}

TEST_F(LiveChanges, TwoQuickAddsOfOneDisplayStreamItOnce) {
  go_live({displays[1]});
  auto first = send("add_screens", R"({"displays":["monitor:R"]})");
  auto second = send("add_screens", R"({"displays":[null]})");
  EXPECT_TRUE(first.get().ok);
  EXPECT_TRUE(second.get().ok);
  // Whichever came first was streamed, the other made no request: the next screen gets index 2.
  EXPECT_TRUE(call("add_screens", R"({"displays":["monitor:T"]})").ok);
  const auto seen = extras_seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].rfind("start b.hang 1 ", 0), 0u) << seen[0];
  EXPECT_EQ(seen[1], "start b.hang 2 monitor:T");
  EXPECT_EQ(state.live.try_lock().value()->value().screens.size(), 3u);
}

TEST_F(LiveChanges, ADeadAddServiceAnswersThePendingAndLaterAddsWithAnError) {
  breaks_adds = "R";
  go_live({displays[1]});
  // The add being started, and every later one, hear why instead of waiting for ever.
  for (const char* display : {"monitor:R", "monitor:T"}) {
    auto added = send("add_screens", std::string(R"({"displays":[")") + display + R"("]})");
    ASSERT_EQ(added.wait_for(60s), std::future_status::ready) << display;
    EXPECT_EQ(vellora::testing::error_as_text(added.get()),
              (Answer{false, "couldn't add the screen"}));
  }
  // The stream goes on with its screen.
  EXPECT_EQ(call("live_info").text.find(R"("screens":["monitor:L"])") != std::string::npos, true);
  EXPECT_EQ(call("remove_screens", R"({"displays":["monitor:L"]})").text,
            "it's the only screen being streamed; stop streaming instead");
  EXPECT_TRUE(extras_seen().empty());
}

TEST_F(LiveChanges, AnAddPendingWhenTheStreamEndsFailsWithoutExtras) {
  go_live({displays[1]});
  auto pending = send("add_screens", R"({"displays":["monitor:R"]})");
  runtime.block_on(stop_stream(std::exchange(stream, nullptr)));
  const Answer answer = vellora::testing::error_as_text(pending.get());
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(answer.text == "the stream ended before the screen was added" ||
              answer.text == "the stream has ended")
      << answer.text;
  EXPECT_EQ(call("remove_screens", R"({"displays":["monitor:L"]})").text, "the stream has ended");
  EXPECT_TRUE(extras_seen().empty());
}

}  // namespace
}  // namespace vellora::stream
