// The reading pool with scripted readings: worker counts and names, start-up failures, redaction
// before text, a reader that fails abnormally, and closing with work still queued.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/async.hpp"
#include "base/log.hpp"
#include "platform/ocr/recognizer.hpp"
#include "redact/pool/pool.hpp"
#include "support/eventually.hpp"

namespace vellora::redact {
namespace {

using namespace std::chrono_literals;

// Counts recognisers alive, so that a test sees the workers end.
struct CountedRecognizer final : platform::ocr::Recognizer {
  explicit CountedRecognizer(std::atomic<int>& alive) : alive_(alive) { ++alive_; }
  ~CountedRecognizer() override { --alive_; }
  uint32_t max_image_dimension() const override { return 4096; }
  std::string language_tag() const override { return "en-US"; }
  std::vector<platform::ocr::Line> recognize(const uint8_t*, uint32_t, uint32_t) override {
    return {};
  }
  std::atomic<int>& alive_;
};

// Holds every reading until opened.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  void wait() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return open; });
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    cv.notify_all();
  }
};

std::string thread_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

RedactionJob job_for(std::shared_ptr<ReplyInbox> reply, uint64_t serial, uint64_t index,
                     Rect region = Rect{0, 0, 4, 4}) {
  FrameCopy frame{std::make_shared<const std::vector<uint8_t>>(24, 0), 4, 4};
  return RedactionJob{std::move(reply), frame, region, serial, index};
}

std::vector<RedactionReply> replies_until(ReplyInbox& channel, size_t count) {
  std::vector<RedactionReply> out;
  EXPECT_TRUE(testing::eventually([&] {
    while (auto r = channel.try_next())
      out.push_back(std::move(*r));
    return out.size() >= count;
  }));
  return out;
}

TEST(ReadingPool, WorkerCountFollowsTheProcessors) {
  const std::vector<std::pair<unsigned, size_t>> cases = {{0, 2}, {1, 1}, {2, 1}, {3, 1}, {4, 2},
                                                          {6, 3}, {7, 3}, {8, 4}, {64, 4}};
  for (auto [processors, workers] : cases)
    EXPECT_EQ(reading_worker_count(processors), workers) << processors << " processors";
}

TEST(ReadingPool, AskingForNoWorkersStartsOneNamedForIndexZero) {
  std::atomic<int> alive{0};
  std::mutex mutex;
  std::vector<std::string> names;
  PoolWork work;
  work.open_engine = [&] {
    std::lock_guard lock(mutex);
    names.push_back(thread_name());
    return reading::ReadingEngine{std::make_unique<CountedRecognizer>(alive), 4096};
  };
  {
    ReadingPool pool = start_reading_pool(0, work);
    EXPECT_EQ(names, std::vector<std::string>{"vellora-read-0"});
  }
  EXPECT_TRUE(testing::eventually([&] { return alive.load() == 0; }));
}

// A worker counts as running until its recogniser is gone: the end of a session waits on that
// before it gives the memory back.
TEST(ReadingPool, WorkersCountUntilTheirRecognisersAreGone) {
  ASSERT_TRUE(wait_for_reading_workers(5s)) << "workers of another test still run";
  struct HeldRecognizer final : platform::ocr::Recognizer {
    explicit HeldRecognizer(Gate& gate) : gate_(gate) {}
    ~HeldRecognizer() override { gate_.wait(); }
    uint32_t max_image_dimension() const override { return 4096; }
    std::string language_tag() const override { return "en-US"; }
    std::vector<platform::ocr::Line> recognize(const uint8_t*, uint32_t, uint32_t) override {
      return {};
    }
    Gate& gate_;
  };
  Gate gate;
  PoolWork work;
  work.open_engine = [&] {
    return reading::ReadingEngine{std::make_unique<HeldRecognizer>(gate), 4096};
  };
  {
    ReadingPool pool = start_reading_pool(2, work);
    EXPECT_EQ(running_reading_workers(), 2u);
  }
  // Closed, and each worker held while it lets its recogniser go.
  EXPECT_FALSE(wait_for_reading_workers(0ms));
  EXPECT_EQ(running_reading_workers(), 2u);
  gate.release();
  EXPECT_TRUE(wait_for_reading_workers(5s));
  EXPECT_EQ(running_reading_workers(), 0u);
}

TEST(ReadingPool, WhenEveryWorkerFailsTheLastReportIsTheError) {
  // Workers count until they have reported: the n-th to fail waits until those before it ended.
  ASSERT_TRUE(wait_for_reading_workers(5s));
  std::atomic<int> ticket{0};
  PoolWork work;
  work.open_engine = [&]() -> reading::ReadingEngine {
    const int mine = ticket++;
    EXPECT_TRUE(testing::eventually([&] { return running_reading_workers() <= size_t(3 - mine); }));
    throw Error("no engine " + std::to_string(mine));
  };
  try {
    start_reading_pool(3, work);
    FAIL() << "the start succeeded";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "no engine 2");
  }
}

TEST(ReadingPool, OneWorkerThatOpensIsEnough) {
  std::atomic<int> alive{0}, ticket{0};
  PoolWork work;
  work.open_engine = [&]() -> reading::ReadingEngine {
    if (ticket++ == 0)
      throw Error("no engine");
    return reading::ReadingEngine{std::make_unique<CountedRecognizer>(alive), 4096};
  };
  EXPECT_NE(start_reading_pool(2, work), nullptr);
  // The workers outlive the pool's handle; they must be gone before `alive` is.
  EXPECT_TRUE(testing::eventually([&] { return alive.load() == 0; }));
}

TEST(ReadingPool, RedactionJobsGoBeforeQueuedTextJobs) {
  std::atomic<int> alive{0};
  Gate gate;
  std::mutex mutex;
  std::vector<std::string> order;
  PoolWork work;
  work.open_engine = [&] {
    return reading::ReadingEngine{std::make_unique<CountedRecognizer>(alive), 0};
  };
  std::atomic<bool> reading{false};
  work.read_text = [&](reading::ReadingEngine&, const uint8_t*, uint32_t, const Rect& region) {
    reading = true;
    gate.wait();
    std::lock_guard lock(mutex);
    order.push_back("text " + std::to_string(region.x));
    return std::vector<reading::TextLine>{};
  };
  work.read_redaction = [&](reading::ReadingEngine&, const FrameCopy&, const Rect&) {
    std::lock_guard lock(mutex);
    order.push_back("redaction");
    return RedactionReading{};
  };
  ReadingPool pool = start_reading_pool(1, work);
  reading::GreyImage image{std::make_shared<const std::vector<uint8_t>>(16, 0), 0, 4, 4};
  auto first = submit_text_job(pool, image, Rect{1, 0, 1, 1});
  // The worker is inside the first text job; a second waits, then a redaction job comes.
  ASSERT_TRUE(testing::eventually([&] { return reading.load(); }));
  auto second = submit_text_job(pool, image, Rect{2, 0, 1, 1});
  auto reply = std::make_shared<ReplyInbox>();
  ASSERT_TRUE(submit_redaction_job(pool, job_for(reply, 7, 0)));
  gate.release();
  auto got = replies_until(*reply, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].serial, 7u);
  EXPECT_TRUE(testing::eventually([&] {
    std::lock_guard lock(mutex);
    return order.size() == 3;
  }));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, (std::vector<std::string>{"text 1", "redaction", "text 2"}));
  }
  pool.reset();
  EXPECT_TRUE(testing::eventually([&] { return alive.load() == 0; }));
}

TEST(ReadingPool, AReaderThatFailsAbnormallyBreaksRedactionButNotText) {
  std::atomic<int> alive{0};
  PoolWork work;
  work.open_engine = [&] {
    return reading::ReadingEngine{std::make_unique<CountedRecognizer>(alive), 0};
  };
  work.read_redaction = [](reading::ReadingEngine&, const FrameCopy&,
                           const Rect& region) -> RedactionReading {
    if (region.x == 1)
      throw Error("the recogniser could not read");
    throw std::out_of_range("index 9 of 3");
  };
  work.read_text = [](reading::ReadingEngine&, const uint8_t*, uint32_t, const Rect&) {
    return std::vector<reading::TextLine>{{reading::TextWord{"ok", 0, 0, 1, 1}}};
  };
  ReadingPool pool = start_reading_pool(1, work);
  auto reply = std::make_shared<ReplyInbox>();

  // An ordinary reading error is passed on and changes nothing.
  ASSERT_TRUE(submit_redaction_job(pool, job_for(reply, 1, 0, Rect{1, 0, 2, 2})));
  auto got = replies_until(*reply, 1);
  ASSERT_EQ(got.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<Error>(got[0].outcome));
  EXPECT_EQ(std::get<Error>(got[0].outcome).text(), "the recogniser could not read");
  EXPECT_FALSE(pool->broken.load());

  ASSERT_TRUE(submit_redaction_job(pool, job_for(reply, 2, 3)));
  got = replies_until(*reply, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].serial, 2u);
  EXPECT_EQ(got[0].index, 3u);
  ASSERT_TRUE(std::holds_alternative<Error>(got[0].outcome));
  EXPECT_EQ(std::get<Error>(got[0].outcome).text(), "the reader panicked");
  EXPECT_TRUE(pool->broken.load());

  // Refused from now on, its reply sender dropped unanswered.
  auto refused = std::make_shared<ReplyInbox>();
  EXPECT_FALSE(submit_redaction_job(pool, job_for(refused, 3, 0)));
  EXPECT_EQ(refused.use_count(), 1);

  async::Runtime runtime(1);
  auto outcome = runtime.block_on(submit_text_job(pool, reading::GreyImage{}, Rect{}).receive());
  ASSERT_TRUE(outcome.has_value());
  ASSERT_TRUE(std::holds_alternative<std::vector<reading::TextLine>>(*outcome));
  EXPECT_EQ(std::get<std::vector<reading::TextLine>>(*outcome)[0][0].text, "ok");
  pool.reset();
  EXPECT_TRUE(testing::eventually([&] { return alive.load() == 0; }));
}

TEST(ReadingPool, ClosingAnswersEveryQueuedJobThenEndsTheWorkers) {
  std::atomic<int> alive{0};
  Gate gate;
  PoolWork work;
  work.open_engine = [&] {
    return reading::ReadingEngine{std::make_unique<CountedRecognizer>(alive), 0};
  };
  work.read_redaction = [&](reading::ReadingEngine&, const FrameCopy&, const Rect&) {
    gate.wait();
    return RedactionReading{{Rect{1, 2, 3, 4}}, {}};
  };
  work.read_text = [&](reading::ReadingEngine&, const uint8_t*, uint32_t, const Rect&) {
    gate.wait();
    return std::vector<reading::TextLine>{};
  };
  auto reply = std::make_shared<ReplyInbox>();
  std::vector<async::OneshotReceiver<TextOutcome>> texts;
  {
    ReadingPool pool = start_reading_pool(2, work);
    EXPECT_EQ(alive.load(), 2);
    for (uint64_t i = 0; i < 5; ++i)
      ASSERT_TRUE(submit_redaction_job(pool, job_for(reply, 9, i)));
    reading::GreyImage image{std::make_shared<const std::vector<uint8_t>>(16, 0), 0, 4, 4};
    texts = submit_text_jobs(pool, image, {Rect{0, 0, 1, 1}, Rect{1, 1, 1, 1}});
    // One receiver goes before its job is read: the worker reads it anyway and goes on.
    texts.pop_back();
  }
  gate.release();
  auto got = replies_until(*reply, 5);
  EXPECT_EQ(got.size(), 5u);
  async::Runtime runtime(1);
  auto outcome = runtime.block_on(texts[0].receive());
  EXPECT_TRUE(outcome.has_value());
  EXPECT_TRUE(testing::eventually([&] { return alive.load() == 0; }));
}

TEST(ReadingPool, EachReadingIsLoggedWithItsSizeAndNoText) {
  setenv("SPDLOG_LEVEL", "debug", 1);
  log::install_once();
  std::atomic<int> alive{0};
  PoolWork work;
  work.open_engine = [&] {
    return reading::ReadingEngine{std::make_unique<CountedRecognizer>(alive), 0};
  };
  work.read_redaction = [](reading::ReadingEngine&, const FrameCopy&,
                           const Rect&) -> RedactionReading {
    throw std::logic_error("hunter2 broke it");
  };
  ::testing::internal::CaptureStdout();
  {
    ReadingPool pool = start_reading_pool(1, work);
    auto reply = std::make_shared<ReplyInbox>();
    ASSERT_TRUE(submit_redaction_job(pool, job_for(reply, 0, 0, Rect{0, 0, 100, 40})));
    replies_until(*reply, 1);
  }
  // The worker outlives the pool's handle; it must be gone before `alive` is.
  EXPECT_TRUE(testing::eventually([&] { return alive.load() == 0; }));
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, ::testing::HasSubstr("for_=redaction"));
  EXPECT_THAT(out, ::testing::HasSubstr("pixels=4000"));
  EXPECT_THAT(out, ::testing::Not(::testing::HasSubstr("hunter2")));
}

}  // namespace
}  // namespace vellora::redact
