#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <boost/asio/post.hpp>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "analytics/analytics.hpp"
#include "base/error.hpp"
#include "fake_service/fake_service.hpp"
#include "support/curl_transport.hpp"
#include "support/eventually.hpp"

namespace vellora::analytics {
namespace {

using namespace std::chrono_literals;

// The machine's architecture as the kernel names it ("x86_64", "aarch64"): what the events must
// carry wherever the tests run.
std::string machine_arch() {
  utsname name{};
  if (::uname(&name) != 0)
    throw std::runtime_error("uname failed");
  return name.machine;
}

class Reporting : public ::testing::Test {
 protected:
  Reporting() { service.on("POST", "/api/analytics/track", fake::json(204, "")); }

  // Batches wait on `clock`; requests on `request_clock`, the same clock only where a test
  // moves request time.
  std::unique_ptr<Analytics> start(std::shared_ptr<async::Clock> request_clock = nullptr) {
    return start_analytics(runtime, vellora::testing::curl_transport(), service.base() + "//", "s1",
                           "host-secret", clock, request_clock);
  }
  // The events of each POST so far.
  std::vector<json::Value> batches() {
    std::vector<json::Value> out;
    for (const auto& r : service.requests())
      out.push_back(*json::parse(r.body).find("events"));
    return out;
  }

  fake::FakeService service;
  std::shared_ptr<async::ManualClock> clock = std::make_shared<async::ManualClock>();
  // The last batch goes out without waiting, so its request may still be in flight when a test
  // ends: like the program's command runtime, this one lives until the process ends.
  async::Runtime& runtime = shared_runtime();

  static async::Runtime& shared_runtime() {
    static async::Runtime* runtime = new async::Runtime{2};
    return *runtime;
  }
};

TEST_F(Reporting, ABatchGoesOutAtFiftyEventsOrFifteenSecondsAfterItsFirst) {
  auto analytics = start();
  for (int i = 0; i < 51; ++i)
    analytics->track("session.live", json::Value::object({{"n", i}}));
  ASSERT_TRUE(service.wait_for_requests(1));
  const auto request = service.requests().at(0);
  EXPECT_EQ(request.target, "/api/analytics/track");
  EXPECT_EQ(request.header("authorization"), "Bearer host-secret");
  EXPECT_EQ(request.header("content-type"), "application/json");
  EXPECT_EQ(request.body.rfind(R"({"events":[{"data":{"n":0},"kind":"session.live"},)", 0), 0u);
  EXPECT_EQ(request.body.substr(request.body.size() - 17), R"(],"session":"s1"})");
  EXPECT_EQ(batches().at(0).as_array().size(), 50u);

  // The 51st waits for its batch's deadline.
  clock->wait_for_sleepers(1);
  clock->advance(14999ms);
  // The batch still sleeps, so nothing more can have gone out.
  EXPECT_EQ(clock->sleepers(), 1u);
  EXPECT_EQ(service.requests().size(), 1u);
  clock->advance(1ms);
  ASSERT_TRUE(service.wait_for_requests(2));
  EXPECT_EQ(batches().at(1),
            json::Value::array({json::Value::object(
                {{"data", json::Value::object({{"n", 50}})}, {"kind", "session.live"}})}));
}

TEST_F(Reporting, AStreamsEventsInOrderAndTheLastBatchAtOnceWhenItEnds) {
  auto analytics = start();
  analytics->track_session_live(
      json::Value::array({json::Value::object({{"id", nullptr}, {"name", "Built-in display"}})}),
      true);
  for (int i = 0; i < 45; ++i)
    analytics->record_stats_sample(json::Value::object({{"fps", 30u}}));
  analytics->flush_stats();
  const Error failure = Error("relay connection lost").context("the stream failed");
  analytics->track_stream_ended(&failure);
  analytics.reset();  // the stream thread lets go: what was gathered goes out without waiting
  ASSERT_TRUE(service.wait_for_requests(1));
  const auto events = batches().at(0).as_array();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(json::write_sorted(events[0]),
            R"({"data":{"app_version":"0.25.0","arch":")" + machine_arch() +
                R"(","os":"linux","record":true,)"
                R"("screens":[{"id":null,"name":"Built-in display"}]},"kind":"session.live"})");
  EXPECT_EQ(*events[1].find("kind"), json::Value("stream.stats"));
  EXPECT_EQ(*events[1].find("data")->find("samples"), json::Value(30u));
  EXPECT_EQ(*events[2].find("data")->find("samples"), json::Value(15u));
  EXPECT_EQ(json::write_sorted(events[3]),
            R"({"data":{"error":"the stream failed: relay connection lost","ok":false},)"
            R"("kind":"stream.ended"})");
}

TEST_F(Reporting, ExactlyThirtySamplesSendNoSecondSummaryAndACleanEndHasNoError) {
  auto analytics = start();
  for (int i = 0; i < 30; ++i)
    analytics->record_stats_sample(json::Value::object({{"fps", 30u}}));
  analytics->flush_stats();
  analytics->track_stream_ended(nullptr);
  analytics.reset();
  ASSERT_TRUE(service.wait_for_requests(1));
  const auto events = batches().at(0).as_array();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(json::write_sorted(events[1]), R"({"data":{"ok":true},"kind":"stream.ended"})");
}

TEST_F(Reporting, AServiceThatDoesNotAnswerCostsTenSecondsAndLosesTheBatch) {
  service.on("POST", "/api/analytics/track", fake::Scripted{.never_answer = true});
  auto analytics = start(clock);
  for (int i = 0; i < 50; ++i)
    analytics->track("stream.stats", json::Value::object());
  ASSERT_TRUE(service.wait_for_requests(1));
  // Queued while the batch hangs: 64 wait, the rest are dropped without waiting.
  for (int i = 0; i < 70; ++i)
    analytics->track("stream.stats", json::Value::object({{"n", i}}));
  service.on("POST", "/api/analytics/track", fake::json(200, "{}"));
  clock->wait_for_sleepers(1);
  clock->advance(10s);
  // The next batch holds the 50 oldest waiting events; the failed one is not sent again.
  ASSERT_TRUE(service.wait_for_requests(2));
  const auto second = batches().at(1).as_array();
  ASSERT_EQ(second.size(), 50u);
  EXPECT_EQ(*second[0].find("data"), json::Value::object({{"n", 0}}));
  analytics.reset();
  ASSERT_TRUE(service.wait_for_requests(3));
  const auto third = batches().at(2).as_array();
  ASSERT_EQ(third.size(), 14u);
  EXPECT_EQ(*third.back().find("data"), json::Value::object({{"n", 63}}));
}

TEST_F(Reporting, TheSenderOwnsTheClocksItStillNeedsOnceItsStarterHasLetGo) {
  // A runtime of one thread that the test can hold, so that the stream and the owner of the
  // clocks let go before the sender takes its next step.
  async::Runtime own{1};
  auto request_clock = std::make_shared<async::ManualClock>();
  const std::weak_ptr<async::ManualClock> watch = request_clock;
  auto analytics = start_analytics(own, vellora::testing::curl_transport(), service.base(), "s1",
                                   "host-secret", clock, request_clock);
  analytics->track("stream.ended", json::Value::object({{"ok", true}}));
  clock->wait_for_sleepers(1);  // gathering the batch
  std::promise<void> held;
  std::promise<void> release;
  boost::asio::post(own.executor(), [&held, go = release.get_future()] {
    held.set_value();
    go.wait();
  });
  held.get_future().wait();
  analytics.reset();
  request_clock.reset();
  release.set_value();
  // The last batch still goes out under its time limit, and the sender lets go once it ends.
  ASSERT_TRUE(service.wait_for_requests(1));
  EXPECT_EQ(batches().at(0).as_array().size(), 1u);
  EXPECT_TRUE(testing::eventually([&] { return watch.expired(); }));
}

TEST(AnalyticsEndpoint, TrailingSlashesGo) {
  EXPECT_EQ(analytics_endpoint("https://vellora.live//"),
            "https://vellora.live/api/analytics/track");
  EXPECT_EQ(analytics_endpoint(""), "/api/analytics/track");
}

}  // namespace
}  // namespace vellora::analytics
