// The stream's camera with the scripted camera and the real encoder: it publishes its own
// broadcast while on and not paused, follows the chosen device, tells the sharer when the camera
// fails and switches itself off; and the split of the bandwidth estimate.
#include "stream/camera.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <mutex>

#include "base/error.hpp"
#include "base/log.hpp"
#include "media/catalog.hpp"
#include "media/legacy.hpp"
#include "platform/camera/fake.hpp"
#include "platform/encoder/h264_encoders.hpp"
#include "platform/encoder/nal_units.hpp"

namespace vellora::stream {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using platform::camera::FakeCameraScript;

TEST(BandwidthSplit, AQuarterForTheCameraAtMostSixHundredThousandFromTheScreens) {
  struct Row {
    uint64_t total;
    bool active;
    uint64_t screens;
    uint64_t camera;
  };
  // The camera's figure is a quarter of the total, rounded down, whether or not it is active. The
  // screens give up that quarter only while the camera is active, and at most 600,000: of
  // 4,000,000 they keep 3,400,000, of 2,000,000 they keep 1,500,000. For 1,000,003 the quarter is
  // 250,000, and the rest of the rounding stays with the screens.
  for (const Row& row :
       {Row{4'000'000, true, 3'400'000, 1'000'000}, Row{2'400'000, true, 1'800'000, 600'000},
        Row{2'000'000, true, 1'500'000, 500'000}, Row{2'000'000, false, 2'000'000, 500'000},
        Row{1'000'003, true, 750'003, 250'000}, Row{1'000'003, false, 1'000'003, 250'000},
        Row{0, true, 0, 0}}) {
    const BandwidthSplit split = split_bandwidth(row.total, row.active);
    EXPECT_EQ(split.screens, row.screens) << row.total << (row.active ? " on" : " off");
    EXPECT_EQ(split.camera, row.camera) << row.total << (row.active ? " on" : " off");
  }
}

TEST(CameraFailureText, TellsARefusalAnEndAndOtherErrorsApart) {
  // A null pointer stands for a camera that ended without an exception. An ordinary error keeps
  // its own text behind "Camera: ", while a refused access, told apart by its type, gets a fixed
  // explanation.
  EXPECT_EQ(camera_failure_text(nullptr), "The camera stopped.");
  EXPECT_EQ(camera_failure_text(std::make_exception_ptr(Error("the camera was disconnected"))),
            "Camera: the camera was disconnected");
  EXPECT_TRUE(camera_failure_text(
                  std::make_exception_ptr(platform::camera::AccessRefused("access was refused")))
                  .starts_with("Linux isn't letting Vellora use the camera."));
}

// Waits on a timer of the running executor, so the camera task on the same io_context goes on
// meanwhile. Sleeping the thread would stop both.
async::Task<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

// Polls every 10 ms, up to 1000 times, so it gives up after about 10 seconds with an error naming
// what was awaited. The condition is taken by value and so lives in the coroutine's frame for as
// long as the wait lasts.
template <class F>
async::Task<void> until(F done, const char* what) {
  for (int i = 0; i < 1000 && !done(); ++i)
    co_await pause(10ms);
  if (!done())
    throw Error(std::string("timed out waiting for ") + what);
}

// The camera task of one stream on a runtime of the test's own.
class CameraTask : public ::testing::Test {
 protected:
  CameraTask() {
    log::install_once();
    // The task gets a plain pointer, so the origin has to outlive it. The controls, device, budget
    // and stop below are shared with the test, which steers the task through them.
    in.publish = &origin;
    in.controls = controls;
    in.device = device;
    in.budget = budget;
    in.epoch = async::monotonic_clock().now();
    in.cameras = platform::camera::fake_cameras(script);
    in.open_encoder = platform::encoder::open_h264;
    // Reports are collected under the mutex that error_texts() takes to copy them.
    in.report_error = [this](std::string text) {
      std::lock_guard lock(mutex);
      errors.push_back(std::move(text));
    };
    in.stop = stop;
    script->interval = 10ms;
  }

  // Runs the camera task beside `test`, then stops it and answers how the task ended.
  std::string run(std::function<async::Task<void>()> test) {
    // Each run has its own io_context, and both coroutines run on this thread inside run_for.
    asio::io_context io;
    std::string ended = "running";
    // The answer is "ended" after a normal end, the error's text after an exception, and still
    // "running" if the task was not done when run_for returned.
    asio::co_spawn(io, camera_task(in), [&](std::exception_ptr e) {
      ended = "ended";
      if (e) {
        try {
          std::rethrow_exception(e);
        } catch (const std::exception& x) {
          ended = error_text(x);
        }
      }
    });
    std::exception_ptr failure;
    // However the test ends, it sets stop. That lets the camera task finish, and run_for returns
    // once no work is left, well before its 30 seconds are over.
    asio::co_spawn(io, test(), [&](std::exception_ptr e) {
      failure = e;
      stop->set(true);
    });
    io.run_for(30s);
    // A failure inside the test's coroutine is kept until the loop has finished and is then thrown
    // into the test itself.
    if (failure)
      std::rethrow_exception(failure);
    return ended;
  }

  bool live() const { return origin.find(std::string(kCameraBroadcast)).has_value(); }
  std::vector<std::string> error_texts() {
    std::lock_guard lock(mutex);
    return errors;
  }
  int open_now() {
    std::lock_guard lock(script->mutex);
    return script->open_now;
  }
  // Changes one switch and leaves the others as they are, whereas set() replaces them all.
  void switch_camera(bool on) {
    controls->modify([on](LiveControls& c) { c.camera = on; });
  }

  // The first frame of the camera track: a keyframe with its parameter sets.
  async::Task<bool> first_frame_is_keyframe() {
    // The track comes once the encoder is ready.
    std::optional<relay::TrackConsumer> track;
    co_await until(
        [&] {
          auto broadcast = origin.find(std::string(kCameraBroadcast));
          // subscribe throws while the track does not exist yet. That counts as "not yet", and the
          // polling goes on.
          try {
            track.emplace(broadcast->subscribe("0.avc3"));
          } catch (const std::exception&) {
          }
          return track.has_value();
        },
        "the camera track");
    auto group = co_await track->next_group();
    auto frame = co_await group->read_frame();
    const media::LegacyFrame decoded = media::decode_legacy_frame(**frame);
    // The SPS is what a decoder needs to set itself up, and an IDR picture can be decoded without
    // earlier ones, so a viewer can start from this frame alone.
    co_return platform::encoder::annexb::has_nal(decoded.payload,
                                                 platform::encoder::annexb::kSps) &&
        platform::encoder::annexb::has_nal(decoded.payload, platform::encoder::annexb::kIdr);
  }

  relay::Origin origin;
  std::shared_ptr<async::Watched<LiveControls>> controls =
      std::make_shared<async::Watched<LiveControls>>();
  std::shared_ptr<DeviceChoice> device = std::make_shared<DeviceChoice>(std::nullopt);
  std::shared_ptr<Budget> budget = std::make_shared<Budget>(std::nullopt);
  std::shared_ptr<async::Watched<bool>> stop = std::make_shared<async::Watched<bool>>(false);
  std::shared_ptr<FakeCameraScript> script = std::make_shared<FakeCameraScript>();
  CameraInputs in;
  std::mutex mutex;
  std::vector<std::string> errors;
};

TEST_F(CameraTask, PublishesWhileOnAndNotPausedWithAFreshBroadcastEachTime) {
  // Set before the run, so the task finds the camera already switched on when it starts.
  controls->set(LiveControls{.camera = true});
  const std::string ended = run([this]() -> async::Task<void> {
    co_await until([this] { return live(); }, "the camera broadcast");
    auto broadcast = origin.find(std::string(kCameraBroadcast));
    auto catalog_track = broadcast->subscribe("catalog.json");
    // The catalog starts empty and gains the track once the encoder has told its parameters.
    media::Catalog catalog;
    // Reads one catalog after another until one lists a video track, because the first may still
    // be empty.
    while (catalog.video.empty()) {
      auto group = co_await catalog_track.next_group();
      auto frame = co_await group->read_frame();
      catalog = media::Catalog::parse(std::string((*frame)->begin(), (*frame)->end()));
    }
    EXPECT_EQ(catalog.video.size(), 1u);
    EXPECT_EQ(catalog.video.at(0).first, "0.avc3");
    EXPECT_EQ(catalog.video.at(0).second.coded_width, 640u);
    EXPECT_EQ(catalog.video.at(0).second.coded_height, 360u);
    // In avc3 the parameter sets travel inside the stream rather than in the catalog's
    // description, which is why the first frame has to carry them.
    EXPECT_TRUE(catalog.video.at(0).second.codec.starts_with("avc3."));
    EXPECT_TRUE(co_await first_frame_is_keyframe());

    // A switch that does not concern the camera leaves it running.
    controls->modify([](LiveControls& c) { c.redact = true; });
    // Gives a restart that should not happen the time to show up as a second opening.
    co_await pause(100ms);
    EXPECT_EQ(script->opened.size(), 1u);

    controls->modify([](LiveControls& c) { c.paused = true; });
    // Pausing has to take down the broadcast and also close the device, so both are awaited.
    co_await until([this] { return !live() && open_now() == 0; }, "the camera off while paused");
    controls->modify([](LiveControls& c) { c.paused = false; });
    co_await until([this] { return live(); }, "the camera back");
    EXPECT_TRUE(co_await first_frame_is_keyframe());
    switch_camera(false);
    co_await until([this] { return !live() && open_now() == 0; }, "the camera off");
  });
  EXPECT_EQ(ended, "ended");
  // One opening for the first start and one after the pause. Neither the redact switch nor
  // switching off adds another.
  EXPECT_EQ(script->opened.size(), 2u);
  EXPECT_TRUE(error_texts().empty());
  EXPECT_FALSE(live());
}

TEST_F(CameraTask, AnotherDeviceRestartsARunningCameraOnIt) {
  script->devices.push_back({"fake-1", "Second camera"});
  run([this]() -> async::Task<void> {
    // Chosen while off: taken at the next start.
    device->set("fake-1");
    // With the camera off, a new choice must not open any device.
    co_await pause(50ms);
    EXPECT_TRUE(script->opened.empty());
    switch_camera(true);
    co_await until([this] { return live(); }, "the camera");
    device->set("fake-0");
    // The second opening alone is not enough: the broadcast must be back, and only one device may
    // be open, which shows that the first was released.
    co_await until([this] { return script->opened.size() == 2 && live() && open_now() == 1; },
                   "the camera on the other device");
  });
  ASSERT_EQ(script->opened.size(), 2u);
  EXPECT_EQ(script->opened[0], std::optional<std::string>("fake-1"));
  EXPECT_EQ(script->opened[1], std::optional<std::string>("fake-0"));
  // Changing the device is not a failure, so the switch stays on.
  EXPECT_TRUE(controls->get().camera);
}

TEST_F(CameraTask, ALostDeviceSwitchesTheCameraOffOnceAndItComesBackWhenSwitchedOn) {
  run([this]() -> async::Task<void> {
    switch_camera(true);
    co_await until([this] { return live() && open_now() == 1; }, "the camera");
    {
      // The braces release the lock before the next co_await. Held across the wait, it would block
      // whatever else on this thread takes the same mutex.
      std::lock_guard lock(script->mutex);
      script->devices.clear();
    }
    // The task turns the switch off by itself, so the controls show the sharer the real state.
    co_await until([this] { return !controls->get().camera && !live(); }, "the camera off");
    EXPECT_EQ(error_texts(), std::vector<std::string>{"Camera: the camera was disconnected"});
    // No retry of its own while the device is back.
    {
      std::lock_guard lock(script->mutex);
      script->devices.push_back({"fake-0", "Test camera"});
    }
    // Long enough for a retry to be noticed. The camera must stay off until it is switched on
    // again.
    co_await pause(100ms);
    EXPECT_EQ(script->opened.size(), 1u);
    switch_camera(true);
    co_await until([this] { return live() && open_now() == 1; }, "the camera back");
  });
  // Coming back adds no further report: one loss gives one text.
  EXPECT_EQ(error_texts().size(), 1u);
}

TEST_F(CameraTask, EndsOfTheCameraAreReportedWithTheirTexts) {
  struct Row {
    std::function<void(FakeCameraScript&)> script;
    std::string text;
  };
  // The three rows are an opening that is refused, a camera that ends after 3 pictures without an
  // error, and one that fails with a text of its own.
  const std::vector<Row> rows{
      {[](FakeCameraScript& s) { s.refuse_access = true; },
       "Linux isn't letting Vellora use the camera. Turn on access to the camera device for your "
       "user: add it to the \"video\" group, then sign in again."},
      {[](FakeCameraScript& s) { s.pictures = 3; }, "The camera stopped."},
      {[](FakeCameraScript& s) { s.fail_with = "the driver hung up"; },
       "Camera: the driver hung up"},
  };
  for (const Row& row : rows) {
    row.script(*script);
    // The rows share one fixture. The last run left its report behind and stop at true, which
    // would end the next task at once.
    errors.clear();
    stop->set(false);
    run([this]() -> async::Task<void> {
      switch_camera(true);
      // The switch and the report are awaited one after the other, so the test does not depend on
      // which comes first.
      co_await until([this] { return !controls->get().camera; }, "the camera off");
      co_await until([this] { return !error_texts().empty(); }, "the camera error");
    });
    EXPECT_EQ(error_texts(), std::vector<std::string>{row.text});
    EXPECT_FALSE(live());
    // Takes back what the row has scripted, so that it does not spill into the next one. The
    // camera switch needs no reset, since the failure has already turned it off.
    std::lock_guard lock(script->mutex);
    script->refuse_access = false;
    script->pictures.reset();
    script->fail_with.reset();
  }
}

TEST_F(CameraTask, ABroadcastThatCannotBeMadeEndsTheTask) {
  // Holding this producer keeps the name taken, so the task cannot create its own broadcast.
  relay::BroadcastProducer taken = origin.create_broadcast(std::string(kCameraBroadcast));
  controls->set(LiveControls{.camera = true});
  const std::string ended = run([]() -> async::Task<void> { co_await pause(200ms); });
  // A failing camera leaves the task ready to be switched on again, but this error ends it, and
  // run() answers the error's text.
  EXPECT_TRUE(ended.starts_with("failed to create the camera broadcast: ")) << ended;
  EXPECT_FALSE(controls->get().camera);
}

TEST(CameraBitrateWatch, SplitsEachEstimateAndKeepsTheBudgetsWhenItGoesAway) {
  asio::io_context io;
  async::Watched<std::optional<uint64_t>> estimate{std::nullopt};
  auto controls = std::make_shared<async::Watched<LiveControls>>();
  auto screens = std::make_shared<Budget>(std::nullopt);
  auto camera = std::make_shared<Budget>(std::nullopt);
  std::exception_ptr failure;
  // The watch is ended from outside through this signal, which is declared ahead of the spawn so
  // that it lives as long as the slot is in use.
  asio::cancellation_signal cancel;
  bool watching = true;
  asio::co_spawn(
      io, camera_bitrate_watch(estimate, controls, screens, camera),
      asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr) { watching = false; }));
  // (Named: the closure must outlive the coroutine that refers to it.)
  auto test = [&]() -> async::Task<void> {
    // As long as there is no estimate, neither budget is touched.
    co_await pause(20ms);
    EXPECT_EQ(screens->get(), std::nullopt);
    estimate.set(2'000'000);
    co_await until([&] { return screens->get() == 2'000'000u; }, "the screens' budget");
    EXPECT_EQ(camera->get(), 500'000u);
    controls->set(LiveControls{.camera = true});
    co_await until([&] { return screens->get() == 1'500'000u; }, "the camera's reserve");
    // A paused camera counts as inactive even though its switch is on, so the screens get the
    // reserved 500,000 back.
    controls->set(LiveControls{.camera = true, .paused = true});
    co_await until([&] { return screens->get() == 2'000'000u; }, "the reserve back");
    // When the estimate goes away, the last budgets stay in force instead of being cleared.
    estimate.set(std::nullopt);
    co_await pause(20ms);
    EXPECT_EQ(screens->get(), 2'000'000u);
    EXPECT_EQ(camera->get(), 500'000u);
  };
  asio::co_spawn(io, test(), [&](std::exception_ptr e) {
    failure = e;
    // Ends the watch when the test is done or has failed. Otherwise it would keep the loop busy
    // for the full 10 seconds, and the check of watching below would fail.
    cancel.emit(asio::cancellation_type::terminal);
  });
  io.run_for(10s);
  EXPECT_FALSE(watching);
  if (failure)
    std::rethrow_exception(failure);
}

}  // namespace
}  // namespace vellora::stream
