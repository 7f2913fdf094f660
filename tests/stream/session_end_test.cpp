// What a stream leaves behind once it has stopped: its reading workers are gone, recognisers
// included, by the time the stop step returns, so that the memory they held can go back to the
// system at once and never adds up from one session to the next.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/ocr/recognizer.hpp"
#include "reading/ocr/engine.hpp"
#include "reading/pool/pool.hpp"
#include "stream/relay_fixture.hpp"
#include "stream/thread.hpp"

namespace vellora::stream {
namespace {

using namespace std::chrono_literals;
using vellora::testing::eventually;

// A recogniser that takes a while to let go, as Tesseract's does with its language data.
struct SlowToCloseRecognizer final : platform::ocr::Recognizer {
  ~SlowToCloseRecognizer() override { std::this_thread::sleep_for(300ms); }
  uint32_t max_image_dimension() const override { return 4096; }
  std::string language_tag() const override { return "en-US"; }
  std::vector<platform::ocr::Line> recognize(const uint8_t*, uint32_t, uint32_t) override {
    return {};
  }
};

TEST(StreamEnd, TheReadingWorkersAreGoneWhenTheStopReturns) {
  ASSERT_TRUE(reading::wait_for_reading_workers(5s)) << "workers of another test still run";
  testing::RelayThread relay;
  testing::EventLog events;
  async::Runtime runtime{1, "end-test"};

  for (int session = 0; session < 2; ++session) {
    StreamStart s;
    s.session = "s1";
    s.relay_url = relay.relay().url("b");
    s.broadcast = "b.hang";
    s.request.screens = {displays::main_display()};
    s.emit = [&events](std::string_view event, const json::Value& payload) {
      events.add(event, payload);
    };
    s.screen_hooks = testing::screens_without_display();
    s.screen_hooks.reading_pool = [] {
      reading::PoolWork work;
      work.open_engine = [] {
        return reading::ReadingEngine{std::make_unique<SlowToCloseRecognizer>(), 4096};
      };
      return reading::start_reading_pool(2, std::move(work));
    };
    StartedStream stream = start_stream(std::move(s));
    ASSERT_TRUE(eventually([&] { return reading::running_reading_workers() == 2; })) << session;

    runtime.block_on(stop_stream(stream.handle));
    EXPECT_TRUE(stream.handle->thread->exited()) << session;
    EXPECT_EQ(reading::running_reading_workers(), 0u) << session;
  }
}

}  // namespace
}  // namespace vellora::stream
