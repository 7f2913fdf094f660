// A stream on its own thread against the loopback test relay: what it announces, what viewers
// read, how it survives a dropped relay, how a refused grant ends it, and how it stops.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <boost/system/system_error.hpp>

#include "base/log.hpp"
#include "stream/relay_fixture.hpp"
#include "stream/thread.hpp"

namespace vellora::stream {
namespace {

using namespace std::chrono_literals;
using vellora::testing::eventually;

// Holds the relay, the event log and a runtime separate from the stream's own thread. The stream
// calls back into this object from that thread, which is why the log locks and after_end is
// atomic, and why each test stops its stream before the fixture goes away.
class StreamRun : public ::testing::Test {
 protected:
  StreamRun() {
    // Set before the logger is installed so that they can take effect. The tests search the
    // captured output for plain text, which colour codes could split.
    setenv("SPDLOG_LEVEL", "debug", 1);
    setenv("NO_COLOR", "1", 1);
    log::install_once();
  }

  testing::RelayThread relay;
  testing::EventLog events;
  std::atomic<int> after_end{0};
  async::Runtime runtime{1, "stop-test"};

  // The grant's query must never leave the client.
  std::string grant_url() { return relay.relay().url("b?jwt=SECRET-GRANT"); }

  // Starts session "s1" with the microphone on and its events going to the shared log. The short
  // backoff, 50 ms growing to at most 200 ms, lets several reconnects fit into one wait. The
  // callbacks keep a pointer to the fixture, so the stream has to be stopped before the test ends.
  StartedStream start(std::vector<displays::DisplayInfo> screens = {displays::main_display()}) {
    StreamStart s;
    s.session = "s1";
    s.relay_url = grant_url();
    s.broadcast = "b.hang";
    s.request.screens = std::move(screens);
    s.request.mic = true;
    s.emit = [this](std::string_view event, const json::Value& payload) {
      events.add(event, payload);
    };
    s.after_end = [this] { ++after_end; };
    s.screen_hooks = testing::screens_without_display();
    s.relay.backoff_initial = 50ms;
    s.relay.backoff_max = 200ms;
    return start_stream(std::move(s));
  }

  // Blocks the test's thread until the stop has finished, so what follows can check the final
  // state without waiting. It is also called on streams that have already ended by themselves.
  void stop(const StartedStream& stream) { runtime.block_on(stop_stream(stream.handle)); }

  // One frame of screen `broadcast`'s "stats.json", read through the relay.
  json::Value stats_frame(const std::string& broadcast) {
    // The lookup happens once, with no waiting for the path to appear, so callers wait for the
    // announcement first. A missing broadcast, group or frame gives an empty string to the parser.
    auto frame =
        relay.await([](relay::testing::TestRelay& r, std::string path) -> async::Task<std::string> {
          auto found = r.origin().find(path);
          if (!found)
            co_return "";
          auto track = found->subscribe("stats.json");
          auto group = co_await track.next_group();
          if (!group)
            co_return "";
          auto bytes = co_await group->read_frame();
          if (!bytes)
            co_return "";
          co_return std::string((*bytes)->begin(), (*bytes)->end());
        }(relay.relay(), broadcast));
    return json::parse(frame);
  }
};

TEST_F(StreamRun, GoesLiveSurvivesADroppedRelayAndStops) {
  ::testing::internal::CaptureStdout();
  // The output capture begins before the stream does, so that the search for the grant at the end
  // covers the whole run.
  auto stream = start();
  ASSERT_TRUE(eventually([&] { return events.saw_state("live"); }));
  EXPECT_EQ(events.states().front(), "connecting");
  ASSERT_TRUE(eventually([&] { return relay.announced("b.hang"); }));
  ASSERT_TRUE(eventually([&] { return relay.announced("voices/host.hang"); }));

  auto sample = stats_frame("b.hang");
  ASSERT_TRUE(sample.is_object()) << json::write(sample);
  // Fields are read by position, so this also fixes their order: adding one ahead of index 18
  // shifts what is compared here, and the same goes for indexes 8 and 12.
  EXPECT_EQ(json::write(sample.as_object()[18].second),
            R"([{"broadcast":"b.hang","name":"Main display"}])");
  EXPECT_EQ(sample.as_object()[8].first, "max_fps");
  EXPECT_TRUE(sample.as_object()[12].second.as_bool());  // mic as asked
  EXPECT_TRUE(eventually([&] {
    for (const auto& line : events.lines())
      if (line.rfind("stream-stats {\"session\":\"s1\",\"rtt_ms\"", 0) == 0)
        return true;
    return false;
  }));

  // The drop runs on the relay's thread and is waited for, so the connections are gone before the
  // wait for the next "live" begins.
  relay.on_relay([this] {
    relay.relay().drop_all();
    return 0;
  });
  // The log still holds the first "live", so only a count of two proves that the stream came back.
  ASSERT_TRUE(eventually([&] { return events.saw_state("live", 2); }));
  const auto states = events.states();
  // Back to connecting, saying why while it waits to try again, then live.
  ASSERT_GE(states.size(), 4u);
  EXPECT_EQ(states[0], "connecting");
  EXPECT_EQ(states[1], "live");
  EXPECT_EQ(states[2], "connecting");
  // There may be no retry message at all: with exactly four states the loop body does not run. The
  // last entry is left out because it is the "live" checked below.
  for (std::size_t i = 3; i + 1 < states.size(); ++i)
    EXPECT_EQ(states[i].rfind("connecting Can't reach the relay: ", 0), 0u) << states[i];
  EXPECT_EQ(states.back(), "live");
  // The reconnect happened inside the same run, without the stream's thread ending.
  EXPECT_FALSE(stream.handle->thread->exited());

  stop(stream);
  EXPECT_TRUE(stream.handle->thread->exited());
  EXPECT_EQ(events.states().back(), "ended");
  EXPECT_EQ(after_end, 1);
  // The relay notices the departure on its own thread, possibly after stop has returned, so this
  // one has to be polled.
  EXPECT_TRUE(eventually([&] { return !relay.announced("b.hang"); }));
  EXPECT_FALSE(relay.announced("voices/host.hang"));

  // Read only after the stream's thread has exited, so the lines from its shutdown are included in
  // the search.
  const std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("relay connected"), std::string::npos) << log;
  for (const auto& line : events.lines())
    EXPECT_EQ(line.find("SECRET-GRANT"), std::string::npos) << line;
  EXPECT_EQ(log.find("SECRET-GRANT"), std::string::npos) << log;
}

TEST_F(StreamRun, ARefusedGrantEndsTheStreamWhileOtherFailuresKeepTrying) {
  ::testing::internal::CaptureStdout();
  // Set before the stream starts, so that its very first attempt is refused. A 503 stands for a
  // failure worth retrying, unlike the 401 and 403 further down.
  relay.on_relay([this] {
    relay.relay().set_refuse(true, 503);
    return 0;
  });
  auto busy = start();
  // Three attempts show that the stream keeps trying after a refusal. The counter is read on the
  // relay's thread, where the connections are handled.
  ASSERT_TRUE(
      eventually([&] { return relay.on_relay([this] { return relay.relay().attempts(); }) >= 3; }));
  // Each failed attempt says why, with when the next one is; none of it is "live".
  ASSERT_TRUE(eventually([&] { return events.states().size() >= 2; }));
  const auto busy_states = events.states();
  EXPECT_EQ(busy_states.front(), "connecting");
  // The expected address is built from "b" without the query, so a message that carried the grant
  // would fail the comparison.
  for (std::size_t i = 1; i < busy_states.size(); ++i)
    EXPECT_EQ(
        busy_states[i].rfind(
            "connecting Can't reach the relay: couldn't connect to " + relay.relay().url("b"), 0),
        0u)
        << busy_states[i];
  // states() keeps just the state and the message, so the retry delay has to be looked for in the
  // raw event lines.
  for (const auto& line : events.lines()) {
    if (line.find("Can't reach the relay") != std::string::npos) {
      EXPECT_NE(line.find("\"retry_in_ms\":"), std::string::npos) << line;
    }
  }
  // Stopping while the relay still refuses gives a plain "ended", not an error.
  stop(busy);
  EXPECT_EQ(events.states().back(), "ended");

  for (unsigned status : {401u, 403u}) {
    // Each status gets a log of its own, so the comparison below sees one stream's states. The
    // callback refers to this local, which is why the stream must have exited before the loop
    // moves on.
    testing::EventLog refused;
    relay.on_relay([this, status] {
      relay.relay().set_refuse(true, status);
      return 0;
    });
    StreamStart s;
    s.session = "s2";
    s.relay_url = grant_url();
    s.broadcast = "b.hang";
    s.request.screens = {displays::main_display()};
    s.emit = [&refused](std::string_view event, const json::Value& payload) {
      refused.add(event, payload);
    };
    s.screen_hooks = testing::screens_without_display();
    auto stream = start_stream(std::move(s));
    // Nothing has asked this stream to stop: the refusal alone must end its thread.
    ASSERT_TRUE(eventually([&] { return stream.handle->thread->exited(); })) << status;
    const std::string reason = status == 401 ? "401 Unauthorized" : "403 Forbidden";
    // The exact list also rules out a retry, which would add another "connecting" entry after the
    // first.
    EXPECT_EQ(refused.states(),
              (std::vector<std::string>{
                  "connecting", "error relay connection failed: couldn't connect to " +
                                    relay.relay().url("b") + ": the relay refused the grant (" +
                                    reason + ")"}));
    stop(stream);
  }
  const std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("stream failed"), std::string::npos);
  EXPECT_EQ(log.find("SECRET-GRANT"), std::string::npos) << log;
}

TEST_F(StreamRun, ACameraThatFailsAtTheEndIsWarnedAbout) {
  ::testing::internal::CaptureStdout();
  StreamStart s;
  s.session = "s4";
  s.relay_url = grant_url();
  s.broadcast = "b.hang";
  s.request.screens = {displays::main_display()};
  s.request.camera = true;
  s.screen_hooks = testing::screens_without_display();
  // Written on the stream's side and read by the test. Stopping before the camera has begun would
  // leave no failure to report.
  std::atomic<bool> camera_started{false};
  s.camera.task = [&camera_started](CameraInputs in) -> async::Task<void> {
    camera_started = true;
    // The value is tested before the first wait, so a stop that was already set when the camera
    // began ends the loop at once.
    auto seen = in.stop->snapshot();
    while (!seen.value)
      seen = co_await in.stop->changed(seen.version);
    // Thrown only after the stop, so it counts as a failure to finish. The context goes in front
    // of the original text in the logged line.
    throw Error("the camera would not let go").context("couldn't close the camera");
  };
  auto stream = start_stream(std::move(s));
  ASSERT_TRUE(eventually([&] { return camera_started.load(); }));
  stop(stream);
  const std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("couldn't finish the camera cleanly error=couldn't close the camera: the "
                     "camera would not let go"),
            std::string::npos)
      << log;
}

// The start-up awaits each step before the next: while the reading pool opens, nothing after it
// has started, and the first statistics already carry the screen.
TEST_F(StreamRun, TheStartUpAwaitsTheReadingPoolBeforeWhatFollows) {
  // The steps are recorded away from the test's thread, which reads the list at the end, so both
  // sides take the lock.
  std::mutex order_mutex;
  std::vector<std::string> order;
  const auto happened = [&](std::string what) {
    std::lock_guard lock(order_mutex);
    order.push_back(std::move(what));
  };
  std::promise<void> camera_promise;
  // A shared future can be copied into the pool hook, while the promise stays here and outlives
  // the stream.
  std::shared_future<void> camera_began = camera_promise.get_future().share();
  StreamStart s;
  s.session = "s5";
  s.relay_url = grant_url();
  s.broadcast = "b.hang";
  s.request.screens = {displays::main_display()};
  s.request.camera = true;
  s.emit = [this](std::string_view event, const json::Value& payload) {
    events.add(event, payload);
  };
  s.screen_hooks = testing::screens_without_display();
  // A pool whose recognisers take their time: it stays open until the camera starts, or for
  // long enough that the camera would have started had it not waited.
  s.screen_hooks.reading_pool = [&, camera_began]() -> reading::ReadingPool {
    happened("pool asked");
    // If the camera were started alongside the pool, this wait would end early and "camera" would
    // land between the two pool entries. In the right order nothing fulfils the promise yet, so
    // the wait runs its full second.
    camera_began.wait_for(1s);
    happened("pool ready");
    return nullptr;
  };
  // The promise cannot be copied, so the hook holds a pointer to it. It may be fulfilled only
  // once, so this relies on the camera being started a single time.
  s.camera.task = [&, camera_promise = &camera_promise](CameraInputs in) -> async::Task<void> {
    happened("camera");
    camera_promise->set_value();
    auto seen = in.stop->snapshot();
    while (!seen.value)
      seen = co_await in.stop->changed(seen.version);
  };
  auto stream = start_stream(std::move(s));
  // Statistics are the sign that the start-up is through; stopping earlier could cut it short
  // before the camera has been recorded.
  ASSERT_TRUE(eventually([&] {
    for (const auto& line : events.lines())
      if (line.rfind("stream-stats ", 0) == 0)
        return true;
    return false;
  }));
  stop(stream);
  {
    std::lock_guard lock(order_mutex);
    EXPECT_EQ(order, (std::vector<std::string>{"pool asked", "pool ready", "camera"}));
  }
  for (const auto& line : events.lines()) {
    if (line.rfind("stream-stats ", 0) == 0) {
      EXPECT_EQ(line.find("\"screens\":[]"), std::string::npos) << line;
      // Only the first statistics event matters: it must not go out with an empty list that a
      // later one fills in.
      break;
    }
  }
}

// At the end the capture loops are drained first and the camera is awaited after them: its
// failure is told after the video's even when it came first, and not at all when the video
// takes longer than the run gives it.
TEST_F(StreamRun, TheEndFinishesTheVideoBeforeTheCamera) {
  // The first pass lets the video fail after the camera, the second keeps it from ever finishing.
  for (const bool video_ends : {true, false}) {
    SCOPED_TRACE(video_ends);
    ::testing::internal::CaptureStdout();
    // Shared by the two tasks: the camera sets it just before failing and the video waits for it,
    // which fixes the order of the failures whatever the scheduling.
    auto camera_failed = std::make_shared<async::Watched<bool>>(false);
    StreamStart s;
    s.session = "s6";
    s.relay_url = grant_url();
    s.broadcast = "b.hang";
    s.request.screens = {displays::main_display()};
    s.request.camera = true;
    s.screen_hooks = testing::screens_without_display();
    s.screen_hooks.start_tasks = [camera_failed, video_ends](
                                     const StartedScreen&, const ScreenContext&,
                                     std::shared_ptr<async::Watched<bool>> stop) {
      ScreenTasks tasks;
      // The video ends only once the camera has failed, and then with a failure of its own.
      tasks.pipeline = [](std::shared_ptr<async::Watched<bool>> stopped,
                          std::shared_ptr<async::Watched<bool>> camera,
                          bool ends) -> async::Task<void> {
        // The lambda is called on the spot and its closure is gone once the statement ends. What
        // the task needs therefore goes in as parameters, which the coroutine keeps, and not as
        // captures.
        auto seen = stopped->snapshot();
        while (!seen.value)
          seen = co_await stopped->changed(seen.version);
        auto failed = camera->snapshot();
        while (!failed.value)
          failed = co_await camera->changed(failed.version);
        if (!ends) {
          // Nothing else holds this value and it is never set, so the task hangs here until the
          // run gives up on it.
          auto never = std::make_shared<async::Watched<bool>>(false);
          auto still = never->snapshot();
          for (;;)
            still = co_await never->changed(still.version);
        }
        throw Error("the encoder would not flush");
      }(std::move(stop), camera_failed, video_ends);
      return tasks;
    };
    std::atomic<bool> camera_started{false};
    s.camera.task = [&camera_started, camera_failed](CameraInputs in) -> async::Task<void> {
      camera_started = true;
      auto seen = in.stop->snapshot();
      while (!seen.value)
        seen = co_await in.stop->changed(seen.version);
      // Set before the throw, because nothing after the throw would run and the video would wait
      // for ever.
      camera_failed->set(true);
      throw Error("the camera would not let go");
    };
    auto stream = start_stream(std::move(s));
    ASSERT_TRUE(eventually([&] { return camera_started.load(); }));
    stop(stream);
    const std::string log = ::testing::internal::GetCapturedStdout();
    const auto video = log.find("couldn't finish the video cleanly");
    const auto camera = log.find("couldn't finish the camera cleanly");
    if (video_ends) {
      ASSERT_NE(video, std::string::npos) << log;
      ASSERT_NE(camera, std::string::npos) << log;
      // The camera failed first in time, so finding its line second shows that the run waits for
      // the video before it looks at the camera.
      EXPECT_LT(video, camera) << log;
    } else {
      EXPECT_NE(log.find("timed out finishing the video"), std::string::npos) << log;
      // The time spent on the hanging video leaves the camera's failure unreported, although it
      // had already happened.
      EXPECT_EQ(camera, std::string::npos) << log;
    }
  }
}

TEST_F(StreamRun, ARuntimeThatCannotBeBuiltEndsTheStreamWithTheSystemsText) {
  ::testing::internal::CaptureStdout();
  // A ready-made error lets the test compare the message with what() itself, so it does not depend
  // on how the system words EMFILE.
  const boost::system::system_error refused(EMFILE, boost::system::system_category(), "epoll");
  StreamStart s;
  s.session = "s3";
  s.relay_url = grant_url();
  s.broadcast = "b.hang";
  s.request.screens = {displays::main_display()};
  s.emit = [this](std::string_view event, const json::Value& payload) {
    events.add(event, payload);
  };
  s.after_end = [this] { ++after_end; };
  s.screen_hooks = testing::screens_without_display();
  s.make_runtime = [&refused]() -> std::unique_ptr<boost::asio::io_context> { throw refused; };
  auto stream = start_stream(std::move(s));
  ASSERT_TRUE(eventually([&] { return stream.handle->thread->exited(); }));
  stop(stream);
  // Comparing all the lines shows that the error is the only event: the stream never gets as far
  // as "connecting".
  EXPECT_EQ(events.lines(), std::vector<std::string>{
                                R"(stream-status {"session":"s3","state":"error","message":")" +
                                std::string(refused.what()) + "\"}"});
  // The end callback runs once even though the stream had no runtime to work on.
  EXPECT_EQ(after_end, 1);
  const std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(log.find("stream failed"), std::string::npos) << log;
  EXPECT_EQ(relay.on_relay([this] { return relay.relay().attempts(); }), 0u);
}

TEST_F(StreamRun, StartFailuresEndTheRunBeforeTheRelayIsContacted) {
  // The first case has nothing to capture. In the second the main display starts and the other
  // fails, which is enough to end the whole run; the capture hook throws for "broken", the part of
  // the id after "monitor:".
  struct Case {
    std::vector<displays::DisplayInfo> screens;
    std::string state;
  } cases[] = {
      {{}, "error no screen selected"},
      {{displays::main_display(), {.name = "Left", .id = "monitor:broken"}},
       "error couldn't capture Left: the capture thread exited"},
  };
  for (auto& c : cases) {
    // Both cases report into the fixture's log, so the first one's states must go before the
    // second is compared.
    events.clear();
    auto stream = start(c.screens);
    ASSERT_TRUE(eventually([&] { return stream.handle->thread->exited(); }));
    EXPECT_EQ(events.states(), (std::vector<std::string>{"connecting", c.state}));
    stop(stream);
  }
  // Checked after both cases, so neither may have made even one attempt to connect.
  EXPECT_EQ(relay.on_relay([this] { return relay.relay().attempts(); }), 0u);
  EXPECT_FALSE(relay.announced("b.hang"));
}

}  // namespace
}  // namespace vellora::stream
