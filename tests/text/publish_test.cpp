// The text publisher over scripted readings: when it writes a frame and when it keeps quiet,
// stale marks, reading failures, redaction's words, and its end with its screen.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "base/log.hpp"
#include "platform/ocr/recognizer.hpp"
#include "relay/model.hpp"
#include "text/publish/publisher.hpp"

namespace vellora::text {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kSize = 128;  // 4 x 4 tiles
constexpr uint8_t kPaper = 255;

struct NoRecognizer final : platform::ocr::Recognizer {
  uint32_t max_image_dimension() const override { return 4096; }
  std::string language_tag() const override { return "en-US"; }
  std::vector<platform::ocr::Line> recognize(const uint8_t*, uint32_t, uint32_t) override {
    return {};
  }
};

// A screen where the tiles of column 0 carry one word each: a tile filled with level v (not
// paper) reads as the word of v, one row per tile.
std::string word_of(uint8_t level) {
  if (level == 77)
    return "ghp_R4nd0mT0k3nV4lu3Xq9Lm2Pz8Wk5Ht7Jc3Nb6";
  return "w" + std::to_string(level);
}

std::vector<reading::TextLine> read_tiles(const uint8_t* plane, uint32_t stride,
                                          const Rect& region) {
  std::vector<reading::TextLine> lines;
  for (uint32_t y = 0; y < kSize; y += 32) {
    const uint32_t cx = 16, cy = y + 16;
    if (cx < region.x || cx >= region.x + region.w || cy < region.y || cy >= region.y + region.h)
      continue;
    const uint8_t level = plane[size_t(y + 1) * stride + 1];
    if (level != kPaper)
      lines.push_back({reading::TextWord{word_of(level), 4, y + 8, 24, 16}});
  }
  return lines;
}

class TextPublisher : public ::testing::Test {
 protected:
  TextPublisher() {
    setenv("SPDLOG_LEVEL", "warn", 1);
    setenv("NO_COLOR", "1", 1);
    log::install_once();
    state->name = "text.json";
  }
  ~TextPublisher() override {
    sampler.reset();
    settle();
    io.poll();
  }

  reading::ReadingPool start_pool() {
    reading::PoolWork work;
    work.open_engine = [] {
      return reading::ReadingEngine{std::make_unique<NoRecognizer>(), 4096};
    };
    work.read_text = [this](reading::ReadingEngine&, const uint8_t* plane, uint32_t stride,
                            const Rect& region) {
      // The track keeps only its newest frame: the test looks at what the publisher wrote
      // before it awaited this reading, however slowly the machine runs the test's thread.
      const int before = looks.load();
      for (int i = 0; i < 5000 && looks.load() == before; ++i)
        std::this_thread::sleep_for(1ms);
      ++readings;
      if (fail_next.exchange(false))
        throw Error("the recogniser gave up");
      return read_tiles(plane, stride, region);
    };
    return reading::start_reading_pool(1, std::move(work));
  }

  void start(bool with_pool = true, bool with_store = false) {
    PublisherInputs in;
    in.track = relay::TrackProducer(state);
    in.wanted = sampler->wanted;
    in.samples = samples;
    in.redact = [this] { return redact.load(); };
    if (with_store)
      in.store = store;
    if (with_pool)
      in.pool = start_pool();
    in.clock = &clock;
    boost::asio::co_spawn(io, publish_text_track(std::move(in)), [this](std::exception_ptr e) {
      ended = true;
      error = e;
    });
    settle();
  }

  // Runs the publisher until it waits for something only the test can give.
  void settle() {
    for (int i = 0; i < 2000; ++i) {
      io.poll();
      frames();
      if (ended || (samples->watchers() > 0 && readings_seen == readings.load()))
        return;
      readings_seen = readings.load();
      std::this_thread::sleep_for(1ms);
    }
    ADD_FAILURE() << "the publisher never settled";
  }

  // A sample of the screen whose column-0 tiles show `levels` (paper for the rest).
  void show(std::vector<uint8_t> levels, uint64_t time_us, uint8_t speck = kPaper) {
    std::vector<uint8_t> pixels(kSize * kSize, kPaper);
    for (uint32_t row = 0; row < levels.size(); ++row)
      for (uint32_t y = row * 32; y < row * 32 + 32; ++y)
        std::fill_n(pixels.begin() + y * kSize, 32, levels[row]);
    pixels[size_t(100) * kSize + 100] = speck;  // a change that holds no text
    samples->set(LatestSample{TextSample{
        std::make_shared<const std::vector<uint8_t>>(std::move(pixels)), time_us, kSize, kSize}});
    settle();
  }

  // The groups written so far; the track keeps only the newest, so settle() looks after every
  // step of the publisher.
  std::vector<std::string> frames() {
    ++looks;
    if (state->latest && (written.empty() || written_sequence < state->latest->sequence)) {
      written_sequence = state->latest->sequence;
      const auto& bytes = *state->latest->frames.at(0);
      written.emplace_back(bytes.begin(), bytes.end());
    }
    return written;
  }

  boost::asio::io_context io;
  // Keeps poll() working after a publisher has ended.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> busy{io.get_executor()};
  async::ManualClock clock;
  std::shared_ptr<relay::TrackState> state = std::make_shared<relay::TrackState>();
  std::optional<Sampler> sampler = new_sampler().first;
  std::shared_ptr<SampleChannel> samples = sampler->latest;
  std::shared_ptr<redact::SharedTextStore> store = std::make_shared<redact::SharedTextStore>();
  std::atomic<bool> redact{false};
  std::atomic<bool> fail_next{false};
  std::atomic<int> readings{0};
  std::atomic<int> looks{0};  // calls of frames()
  int readings_seen = 0;
  bool ended = false;
  std::exception_ptr error;
  std::vector<std::string> written;
  uint64_t written_sequence = 0;
};

TEST_F(TextPublisher, WritesOnlyWhenTheTextChangesAndMarksAGreatChangeStale) {
  start();
  EXPECT_FALSE(sampler->wanted->load()) << "no subscriber, no samples";
  auto viewer = std::make_optional(relay::TrackProducer(state).consume());
  settle();
  EXPECT_TRUE(sampler->wanted->load());

  show({kPaper}, 1'500'000);
  EXPECT_EQ(frames(), std::vector<std::string>{R"({"t":1500.0,"size":[128,128],"lines":[]})"})
      << "the first reading is published even without text";

  show({10, 20}, 2'000'000);
  ASSERT_EQ(frames().size(), 2u);
  EXPECT_EQ(frames()[1],
            R"({"t":2000.0,"size":[128,128],"lines":[[[4,8,24,16,"w10"]],[[4,40,24,16,"w20"]]]})");

  const int before = readings;
  show({10, 20}, 2'500'000);  // the same screen
  EXPECT_EQ(readings, before) << "nothing changed, nothing read";
  show({10, 20}, 3'000'000, 0);  // changed, but the text reads the same
  EXPECT_GT(readings, before);
  EXPECT_EQ(frames().size(), 2u);

  show({11, 20}, 3'500'000, 0);  // one word changes a little
  ASSERT_EQ(frames().size(), 3u);
  EXPECT_EQ(frames()[2],
            R"({"t":3500.0,"size":[128,128],"lines":[[[4,8,24,16,"w11"]],[[4,40,24,16,"w20"]]]})");

  show({11, 20, 90, 90}, 4'250'000, 0);  // half the screen changes
  ASSERT_EQ(frames().size(), 5u) << ::testing::PrintToString(frames());
  EXPECT_EQ(frames()[3], R"({"t":4250.0,"stale":true})");
  EXPECT_NE(frames()[4].find(R"("w90"]],[[4,104,24,16,"w90"]]]})"), std::string::npos)
      << frames()[4];

  // The last viewer leaves and another comes: nothing is sent again until the text changes.
  viewer.reset();
  settle();
  EXPECT_FALSE(sampler->wanted->load());
  viewer.emplace(relay::TrackProducer(state).consume());
  settle();
  show({11, 20, 90, 90}, 5'000'000);
  EXPECT_EQ(frames().size(), 5u);
  EXPECT_FALSE(ended);
}

TEST_F(TextPublisher, AFailedReadingWritesNothingAndIsTriedAgain) {
  start();
  auto viewer = relay::TrackProducer(state).consume();
  settle();
  fail_next = true;
  ::testing::internal::CaptureStdout();
  show({10}, 1'000'000);
  const std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(frames().empty());
  EXPECT_NE(log.find("tessivar::text::publish"), std::string::npos) << log;
  EXPECT_NE(log.find("text recognition failed error=the recogniser gave up"), std::string::npos)
      << log;

  show({10}, 1'500'000);  // the same screen: its tiles are still unread
  ASSERT_EQ(frames().size(), 1u);
  EXPECT_NE(frames()[0].find("\"w10\""), std::string::npos);
}

TEST_F(TextPublisher, WithRedactionOnItRepublishesTheWordsRedactionReadOncePerBatch) {
  redact = true;
  start(true, true);
  auto viewer = relay::TrackProducer(state).consume();
  settle();
  show({10}, 1'000'000);
  EXPECT_TRUE(frames().empty()) << "the store holds nothing yet";
  {
    std::lock_guard lock(store->mutex);
    store->sequence = 1;
    store->time_us = 900'500;
    store->width = 1920;
    store->height = 1080;
    store->words = {reading::TextWord{"user", 10, 10, 40, 16},
                    reading::TextWord{"name", 60, 10, 40, 16},
                    reading::TextWord{"next", 10, 40, 40, 16}};
  }
  show({10}, 1'500'000);
  show({20}, 2'000'000);  // a new sample but the same batch
  ASSERT_EQ(frames().size(), 1u);
  EXPECT_EQ(
      frames()[0],
      R"({"t":900.5,"size":[1920,1080],"lines":[[[10,10,40,16,"user"],[60,10,40,16,"name"]],[[10,40,40,16,"next"]]]})");
  EXPECT_EQ(readings, 0) << "the publisher reads nothing itself";
}

TEST_F(TextPublisher, WithRedactionOnAndNoStoreItsOwnReadingIsMasked) {
  redact = true;
  start();
  auto viewer = relay::TrackProducer(state).consume();
  settle();
  show({77, 20}, 1'000'000);
  ASSERT_EQ(frames().size(), 1u);
  EXPECT_EQ(frames()[0].find("ghp_"), std::string::npos) << frames()[0];
  EXPECT_NE(frames()[0].find("\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022"), std::string::npos)
      << frames()[0];
  EXPECT_NE(frames()[0].find("\"w20\""), std::string::npos);
}

TEST_F(TextPublisher, EndsWithItsScreensCaptureLoop) {
  for (const bool with_pool : {true, false}) {
    SCOPED_TRACE(with_pool ? "with a pool" : "without a pool");
    ended = false;
    sampler = new_sampler().first;
    samples = sampler->latest;
    start(with_pool);
    auto viewer = relay::TrackProducer(state).consume();
    settle();
    EXPECT_EQ(sampler->wanted->load(), with_pool);
    sampler.reset();  // the capture loop is gone
    settle();
    EXPECT_TRUE(ended);
    EXPECT_FALSE(error);
  }
  EXPECT_TRUE(frames().empty());
}

}  // namespace
}  // namespace vellora::text
