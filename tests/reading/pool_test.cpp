// The reading pool with scripted readings: worker counts and names, start-up failures, urgent
// jobs before ordinary ones, readings that fail, and the log of each reading.
#include "reading/pool/pool.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/async.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "reading/pool/text_jobs.hpp"
#include "support/eventually.hpp"
#include "support/reading_pool.hpp"

namespace vellora::reading {
namespace {

using namespace std::chrono_literals;
using testing::CountedRecognizer;
using testing::Gate;
using testing::thread_name;

PoolWork counted_work(std::atomic<int>& alive) {
  PoolWork work;
  work.open_engine = [&] { return ReadingEngine{std::make_unique<CountedRecognizer>(alive), 0}; };
  return work;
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
    return ReadingEngine{std::make_unique<CountedRecognizer>(alive), 4096};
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
  work.open_engine = [&] { return ReadingEngine{std::make_unique<HeldRecognizer>(gate), 4096}; };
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
  work.open_engine = [&]() -> ReadingEngine {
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
  work.open_engine = [&]() -> ReadingEngine {
    if (ticket++ == 0)
      throw Error("no engine");
    return ReadingEngine{std::make_unique<CountedRecognizer>(alive), 4096};
  };
  EXPECT_NE(start_reading_pool(2, work), nullptr);
  // The workers outlive the pool's handle; they must be gone before `alive` is.
  EXPECT_TRUE(testing::eventually([&] { return alive.load() == 0; }));
}

// A job that writes its name down when read, after waiting at `gate` if it has one.
class NamedJob final : public PoolJob {
 public:
  NamedJob(std::string name, std::mutex& mutex, std::vector<std::string>& order,
           Gate* gate = nullptr, std::atomic<bool>* reading = nullptr)
      : PoolJob("test", Rect{0, 0, 1, 1}),
        name_(std::move(name)),
        mutex_(mutex),
        order_(order),
        gate_(gate),
        reading_(reading) {}
  void read(ReadingEngine&, const PoolWork&) override {
    if (reading_)
      *reading_ = true;
    if (gate_)
      gate_->wait();
    std::lock_guard lock(mutex_);
    order_.push_back(name_);
  }
  void answer() override {}
  void fail(Error) override {}

 private:
  std::string name_;
  std::mutex& mutex_;
  std::vector<std::string>& order_;
  Gate* gate_;
  std::atomic<bool>* reading_;
};

TEST(ReadingPool, UrgentJobsGoBeforeQueuedOrdinaryJobsEachKindInItsOrder) {
  std::atomic<int> alive{0};
  Gate gate;
  std::mutex mutex;
  std::vector<std::string> order;
  std::atomic<bool> reading{false};
  ReadingPool pool = start_reading_pool(1, counted_work(alive));
  submit_job(pool, JobPriority::ordinary,
             std::make_unique<NamedJob>("ordinary 1", mutex, order, &gate, &reading));
  // The worker is inside the first job while the others queue.
  ASSERT_TRUE(testing::eventually([&] { return reading.load(); }));
  submit_job(pool, JobPriority::ordinary, std::make_unique<NamedJob>("ordinary 2", mutex, order));
  submit_job(pool, JobPriority::urgent, std::make_unique<NamedJob>("urgent 1", mutex, order));
  submit_job(pool, JobPriority::ordinary, std::make_unique<NamedJob>("ordinary 3", mutex, order));
  submit_job(pool, JobPriority::urgent, std::make_unique<NamedJob>("urgent 2", mutex, order));
  gate.release();
  EXPECT_TRUE(testing::eventually([&] {
    std::lock_guard lock(mutex);
    return order.size() == 5;
  }));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, (std::vector<std::string>{"ordinary 1", "urgent 1", "urgent 2", "ordinary 2",
                                               "ordinary 3"}));
  }
  pool.reset();
  EXPECT_TRUE(testing::eventually([&] { return alive.load() == 0; }));
}

// Each text job's reading, chosen by the region's x: how it fails, what it answers and whether
// the pool is broken once the answer has come.
TEST(ReadingPool, AReadingThatFailsAnswersItsErrorAndOnlyAnAbnormalOneBreaksThePool) {
  struct Case {
    uint32_t x;
    std::string answer;
    bool broken;
  };
  const std::vector<Case> cases = {
      {0, "ok", false},
      {1, "error: the recogniser could not read", false},
      {0, "ok", false},
      {2, "error: the reader panicked", true},
      {3, "error: the reader panicked", true},
      // Text is still read on a broken pool.
      {0, "ok", true},
  };
  std::atomic<int> alive{0};
  PoolWork work = counted_work(alive);
  work.read_text = [](ReadingEngine&, const uint8_t*, uint32_t, const Rect& region) {
    switch (region.x) {
      case 1:
        throw Error("the recogniser could not read");
      case 2:
        throw std::out_of_range("index 9 of 3");
      case 3:
        throw 7;
    }
    return std::vector<TextLine>{{TextWord{"ok", 0, 0, 1, 1}}};
  };
  ReadingPool pool = start_reading_pool(1, work);
  async::Runtime runtime(1);
  for (const Case& c : cases) {
    auto outcome =
        runtime.block_on(submit_text_job(pool, GreyImage{}, Rect{c.x, 0, 1, 1}).receive());
    ASSERT_TRUE(outcome.has_value()) << c.x;
    if (!*outcome)
      EXPECT_EQ("error: " + outcome->error().text(), c.answer) << c.x;
    else
      EXPECT_EQ(outcome->value().at(0).at(0).text, c.answer) << c.x;
    EXPECT_EQ(pool->broken.load(), c.broken) << c.x;
  }
  pool.reset();
  EXPECT_TRUE(testing::eventually([&] { return alive.load() == 0; }));
}

// A reader that panics breaks the pool: the job hears of it, and the log says so at the default
// filter, under the program's root so that one filter entry reaches it, with no word read.
TEST(ReadingPool, AReaderThatPanicsIsLoggedUnderTheRootAndAnswersItsJob) {
  EXPECT_EQ(log::level_for("tessivar=debug", log_targets::kReading), log::Level::debug);
  setenv("NO_COLOR", "1", 1);
  log::install_once();
  std::atomic<int> alive{0};
  PoolWork work = counted_work(alive);
  work.read_text = [](ReadingEngine&, const uint8_t*, uint32_t,
                      const Rect& region) -> std::vector<TextLine> {
    if (region.x == 1)
      throw std::out_of_range("index 9 of 3");
    throw 7;
  };
  ::testing::internal::CaptureStdout();
  std::vector<std::string> answers;
  {
    ReadingPool pool = start_reading_pool(1, work);
    async::Runtime runtime(1);
    for (uint32_t x : {1u, 2u}) {
      auto outcome =
          runtime.block_on(submit_text_job(pool, GreyImage{}, Rect{x, 0, 1, 1}).receive());
      answers.push_back(outcome && !*outcome ? outcome->error().text() : "no error");
    }
  }
  EXPECT_TRUE(testing::eventually([&] { return alive.load() == 0; }));
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(answers, (std::vector<std::string>{"the reader panicked", "the reader panicked"}));
  EXPECT_THAT(out, ::testing::HasSubstr("error tessivar::reading the reader panicked for_=text "
                                        "exception=std::out_of_range"));
  EXPECT_THAT(out, ::testing::HasSubstr(
                       "error tessivar::reading the reader panicked for_=text exception=unknown"));
  // The exception's own text may quote what was read: the log never carries it.
  EXPECT_THAT(out, ::testing::Not(::testing::HasSubstr("index 9")));
}

TEST(ReadingPool, WithoutAPoolAJobIsDroppedUnanswered) {
  async::Runtime runtime(1);
  EXPECT_FALSE(runtime.block_on(submit_text_job(nullptr, GreyImage{}, Rect{}).receive()));
  const GreyImage image{std::make_shared<const std::vector<uint8_t>>(16, 0), 0, 4, 4};
  auto receivers = submit_text_jobs(nullptr, image, {Rect{0, 0, 1, 1}, Rect{1, 1, 1, 1}});
  ASSERT_EQ(receivers.size(), 2u);
  for (auto& receiver : receivers)
    EXPECT_FALSE(runtime.block_on(receiver.receive()));
}

TEST(ReadingPool, EachTextReadingIsLoggedWithItsSizeAndNoText) {
  setenv("SPDLOG_LEVEL", "debug", 1);
  log::install_once();
  std::atomic<int> alive{0};
  PoolWork work = counted_work(alive);
  work.read_text = [](ReadingEngine&, const uint8_t*, uint32_t, const Rect&) {
    return std::vector<TextLine>{{TextWord{"hunter2", 0, 0, 1, 1}}};
  };
  ::testing::internal::CaptureStdout();
  {
    ReadingPool pool = start_reading_pool(1, work);
    async::Runtime runtime(1);
    EXPECT_TRUE(runtime.block_on(submit_text_job(pool, GreyImage{}, Rect{0, 0, 30, 20}).receive()));
  }
  // The worker outlives the pool's handle; it must be gone before `alive` is.
  EXPECT_TRUE(testing::eventually([&] { return alive.load() == 0; }));
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, ::testing::HasSubstr("for_=text"));
  EXPECT_THAT(out, ::testing::HasSubstr("pixels=600"));
  EXPECT_THAT(out, ::testing::Not(::testing::HasSubstr("hunter2")));
}

}  // namespace
}  // namespace vellora::reading
