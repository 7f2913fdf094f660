// The microphone task with scripted devices: the capture follows the switches, falls back to the
// default input while the chosen one is missing and returns to it, and a failure that lasts
// switches the microphone off with one sentence for the interface.
#include "voice/microphone/microphone.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include <future>
#include <mutex>
#include <thread>

#include "base/log.hpp"
#include "platform/audio/fake.hpp"
#include "stream/audio_capture.hpp"
#include "support/eventually.hpp"

namespace vellora::voice {
namespace {

using namespace std::chrono_literals;
using platform::audio::InputDevice;
using vellora::testing::eventually;

const InputDevice kBuiltIn{"F:builtin", "Built-in", "F", true};
const InputDevice kUsb{"F:usb", "USB", "F", false};

// The task on a stream thread of its own, as the run would poll it, with time moved by hand.
class MicrophoneRig {
 public:
  MicrophoneRig(bool mic, std::optional<std::string> chosen) {
    controls->set(app::LiveControls{.mic = mic});
    mic_device->set(std::move(chosen));
    devices->set_signal([](std::uint64_t n) { return (n / 24) % 2 ? 0.2f : -0.2f; });
    thread_ = std::thread([this] { io_.run(); });
  }
  ~MicrophoneRig() {
    // As the run cancels the task at the end of its stream and waits until it has ended.
    boost::asio::post(io_, boost::asio::use_future(
                               [this] { stop_.emit(boost::asio::cancellation_type::terminal); }))
        .get();
    if (started_)
      ended_.get_future().wait();
    boost::asio::post(io_, boost::asio::use_future([this] { voice_.reset(); })).get();
    work_.reset();
    io_.stop();
    thread_.join();
  }

  void start() {
    boost::asio::co_spawn(
        io_,
        [this]() -> async::Task<void> {
          voice_.emplace(origin_.create_broadcast("voices/host.hang"));
          MicrophoneInputs in;
          in.origin = async::monotonic_clock().now();
          in.controls = controls;
          in.mic_device = mic_device;
          in.voice = &*voice_;
          in.mic_errors = [this](std::string text) {
            std::lock_guard lock(mutex_);
            errors_.push_back(std::move(text));
          };
          in.devices = devices;
          in.capture_thread = stream::start_audio_capture_thread;
          in.clock = &clock;
          co_await microphone_task(std::move(in));
        },
        boost::asio::bind_cancellation_slot(stop_.slot(),
                                            [this](std::exception_ptr) { ended_.set_value(); }));
    started_ = true;
  }

  // Moves time to the next device check and waits until the task has begun it: everything the
  // task heard of before has been handled by then. Only for a chosen device, which the checks
  // list.
  void settle() {
    const std::size_t listed = devices->listings();
    clock.wait_for_sleepers(1);
    clock.advance(kDeviceCheck);
    ASSERT_TRUE(eventually([&] { return devices->listings() > listed; }));
  }

  bool has_audio_track() {
    return boost::asio::post(io_, boost::asio::use_future([this] {
                               return voice_ && voice_->has_track("audio") &&
                                      voice_->has_track("catalog.json");
                             }))
        .get();
  }
  std::vector<std::string> errors() {
    std::lock_guard lock(mutex_);
    return errors_;
  }

  std::shared_ptr<async::Watched<app::LiveControls>> controls =
      std::make_shared<async::Watched<app::LiveControls>>();
  std::shared_ptr<app::DeviceChoice> mic_device = std::make_shared<app::DeviceChoice>();
  std::shared_ptr<platform::audio::FakeDevices> devices =
      std::make_shared<platform::audio::FakeDevices>(std::vector<InputDevice>{kBuiltIn, kUsb});
  async::ManualClock clock;

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{
      io_.get_executor()};
  relay::Origin origin_;
  std::optional<relay::BroadcastProducer> voice_;
  boost::asio::cancellation_signal stop_;
  bool started_ = false;
  std::promise<void> ended_;
  std::mutex mutex_;
  std::vector<std::string> errors_;
  std::thread thread_;
};

class Microphone : public ::testing::Test {
 protected:
  Microphone() {
    setenv("SPDLOG_LEVEL", "info", 1);
    setenv("NO_COLOR", "1", 1);
    log::install_once();
  }
};

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

TEST_F(Microphone, FollowsTheSwitchesAndTheChosenDeviceThroughLossAndReturn) {
  ::testing::internal::CaptureStdout();
  MicrophoneRig rig(false, "F:usb");
  rig.start();
  ASSERT_TRUE(eventually([&] { return rig.has_audio_track(); }));
  rig.settle();
  EXPECT_TRUE(rig.devices->opened().empty());  // the track stands, nothing is captured

  rig.controls->modify([](app::LiveControls& c) { c.paused = true; });
  rig.controls->modify([](app::LiveControls& c) { c.mic = true; });
  rig.settle();
  EXPECT_TRUE(rig.devices->opened().empty());  // paused: still nothing
  rig.controls->modify([](app::LiveControls& c) { c.paused = false; });
  ASSERT_TRUE(eventually([&] { return rig.devices->opened().size() == 1; }));
  EXPECT_EQ(rig.devices->opened()[0], "F:usb");

  rig.devices->set_inputs({kBuiltIn});  // unplugged
  rig.settle();
  ASSERT_TRUE(eventually([&] {
    auto opened = rig.devices->opened();
    return !opened.empty() && opened.back() == std::nullopt;
  }));
  rig.devices->set_inputs({kBuiltIn, kUsb});  // back
  rig.settle();
  ASSERT_TRUE(eventually([&] { return rig.devices->opened().back() == "F:usb"; }));

  rig.mic_device->set(std::nullopt);  // the interface picks the default
  ASSERT_TRUE(eventually([&] { return rig.devices->opened().back() == std::nullopt; }));

  // Time stood still: no failure could have lasted.
  EXPECT_TRUE(rig.errors().empty());
  EXPECT_TRUE(rig.controls->get().mic);
  const std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(count(log, "chosen microphone disconnected; using the system default device=F:usb"), 1u)
      << log;
  EXPECT_EQ(count(log, "chosen microphone is back device=F:usb"), 1u) << log;
  EXPECT_EQ(count(log, "microphone chosen source=Microphone(default)"), 1u) << log;
  EXPECT_NE(log.find("microphone live device=USB"), std::string::npos) << log;
}

TEST_F(Microphone, AFailureThatLastsTurnsTheMicrophoneOffWithOneSentence) {
  ::testing::internal::CaptureStdout();
  MicrophoneRig rig(true, std::nullopt);
  rig.devices->fail_input("device busy");
  rig.start();
  rig.clock.wait_for_sleepers(2);  // the device checks, and the failure's deadline
  rig.clock.advance(kRecoveryTime);
  ASSERT_TRUE(eventually([&] { return !rig.errors().empty(); }));
  EXPECT_FALSE(rig.controls->get().mic);

  // Turned on again, the microphone captures in the same task; by the time it opens the device
  // the task has handled everything it heard of before.
  const auto attempts = rig.devices->opened().size();
  rig.devices->fail_input(std::nullopt);
  rig.controls->modify([](app::LiveControls& c) { c.mic = true; });
  EXPECT_TRUE(eventually([&] { return rig.devices->opened().size() > attempts; }));
  EXPECT_EQ(rig.errors(), std::vector<std::string>{"Microphone: device busy"});
  const std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(count(log, "microphone didn't recover"), 1u) << log;
  // With the default chosen the task never lists devices.
  EXPECT_EQ(rig.devices->listings(), 0u);
}

}  // namespace
}  // namespace vellora::voice
