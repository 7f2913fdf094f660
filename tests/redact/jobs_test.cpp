// Redaction jobs on a reading pool with scripted readings: served before text, a reader that
// fails abnormally, closing with work still queued, and the log of each reading.
#include "redact/jobs/jobs.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/async.hpp"
#include "base/log.hpp"
#include "reading/pool/pool.hpp"
#include "reading/pool/text_jobs.hpp"
#include "support/eventually.hpp"
#include "support/reading_pool.hpp"

namespace vellora::redact {
namespace {

using reading::PoolWork;
using reading::ReadingPool;
using reading::start_reading_pool;
using reading::submit_text_job;
using reading::submit_text_jobs;
using reading::TextOutcome;
using testing::CountedRecognizer;
using testing::Gate;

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

TEST(RedactionJobs, RedactionJobsGoBeforeQueuedTextJobs) {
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
  set_redaction_reading(work, [&](reading::ReadingEngine&, const FrameCopy&, const Rect&) {
    std::lock_guard lock(mutex);
    order.push_back("redaction");
    return RedactionReading{};
  });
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

TEST(RedactionJobs, AReaderThatFailsAbnormallyBreaksRedactionButNotText) {
  std::atomic<int> alive{0};
  PoolWork work;
  work.open_engine = [&] {
    return reading::ReadingEngine{std::make_unique<CountedRecognizer>(alive), 0};
  };
  set_redaction_reading(
      work, [](reading::ReadingEngine&, const FrameCopy&, const Rect& region) -> RedactionReading {
        if (region.x == 1)
          throw Error("the recogniser could not read");
        throw std::out_of_range("index 9 of 3");
      });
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
  ASSERT_TRUE(outcome->has_value());
  EXPECT_EQ(outcome->value()[0][0].text, "ok");
  pool.reset();
  EXPECT_TRUE(testing::eventually([&] { return alive.load() == 0; }));
}

// Unscripted, a pool reads its redaction jobs with read_for_redaction, which checks the region
// first; without a pool a job is refused.
TEST(RedactionJobs, WithoutAScriptTheProgramsOwnReadingReadsTheRegion) {
  std::atomic<int> alive{0};
  PoolWork work;
  work.open_engine = [&] {
    return reading::ReadingEngine{std::make_unique<CountedRecognizer>(alive), 0};
  };
  ReadingPool pool = start_reading_pool(1, work);
  auto reply = std::make_shared<ReplyInbox>();
  ASSERT_TRUE(submit_redaction_job(pool, job_for(reply, 4, 1, Rect{2, 2, 4, 4})));
  auto got = replies_until(*reply, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].serial, 4u);
  EXPECT_EQ(got[0].index, 1u);
  ASSERT_TRUE(std::holds_alternative<Error>(got[0].outcome));
  EXPECT_EQ(std::get<Error>(got[0].outcome).text(), "the region lies outside the frame");
  EXPECT_FALSE(pool->broken.load());

  auto unanswered = std::make_shared<ReplyInbox>();
  EXPECT_FALSE(submit_redaction_job(nullptr, job_for(unanswered, 5, 0)));
  EXPECT_EQ(unanswered.use_count(), 1);
  pool.reset();
  EXPECT_TRUE(testing::eventually([&] { return alive.load() == 0; }));
}

TEST(RedactionJobs, ClosingAnswersEveryQueuedJobThenEndsTheWorkers) {
  std::atomic<int> alive{0};
  Gate gate;
  PoolWork work;
  work.open_engine = [&] {
    return reading::ReadingEngine{std::make_unique<CountedRecognizer>(alive), 0};
  };
  set_redaction_reading(work, [&](reading::ReadingEngine&, const FrameCopy&, const Rect&) {
    gate.wait();
    return RedactionReading{{Rect{1, 2, 3, 4}}, {}};
  });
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

TEST(RedactionJobs, EachReadingIsLoggedWithItsSizeAndNoText) {
  setenv("SPDLOG_LEVEL", "debug", 1);
  log::install_once();
  std::atomic<int> alive{0};
  PoolWork work;
  work.open_engine = [&] {
    return reading::ReadingEngine{std::make_unique<CountedRecognizer>(alive), 0};
  };
  set_redaction_reading(
      work, [](reading::ReadingEngine&, const FrameCopy&, const Rect&) -> RedactionReading {
        throw std::logic_error("hunter2 broke it");
      });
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
