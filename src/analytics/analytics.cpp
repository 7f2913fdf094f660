/*
 * Gathers usage events and posts them in JSON batches from one background coroutine. Callers turn
 * what happened into an event and offer it to a bounded queue; statistics samples are first summed
 * up under a mutex and reach the queue only as summaries. The sender shares ownership of the
 * queue, so it can drain what is left after the Analytics is gone. Destroying the Analytics closes
 * the queue, which is what ends the sender.
 */
#include "analytics/analytics.hpp"

#include <chrono>
#include <optional>
#include <vector>

#include "api/http.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "config/context.hpp"

namespace vellora::analytics {

namespace {

using namespace std::chrono_literals;

constexpr auto kBatchWait = 15s;
// The log text in send_batch spells this limit out as 10 seconds, so the two have to change
// together.
constexpr auto kRequestLimit = 10s;
constexpr std::string_view kTarget = log_targets::kAnalytics;

using Queue = async::Channel<AnalyticsEvent>;

std::string_view arch_name() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#else
  return "unknown";
#endif
}

// The parameters are references and must stay alive until the request ends; analytics_sender
// awaits this at once and its own frame holds them. A timeout, a status outside 200 to 299 and an
// exception from sending each end in a debug line, so the sender goes on with the next batch.
async::Task<void> send_batch(api::HttpClient& client, const std::string& endpoint,
                             const std::string& session_id, const std::string& host_token,
                             const std::vector<AnalyticsEvent>& batch, async::Clock& clock) {
  api::Request request;
  request.method = api::Method::post;
  request.url = endpoint;
  request.bearer = host_token;
  request.content_type = "application/json";
  request.body = batch_body(batch, session_id);
  try {
    auto reply =
        co_await async::with_timeout(kRequestLimit, client.send(std::move(request)), clock);
    if (!reply) {
      log::debug(kTarget, "couldn't report analytics", {{"error", "no answer within 10 seconds"}});
    } else if (reply->status < 200 || reply->status > 299) {
      log::debug(kTarget, "analytics refused", {{"status", std::to_string(reply->status)}});
    }
  } catch (const std::exception& e) {
    log::debug(kTarget, "couldn't report analytics", {{"error", error_text(e)}});
  }
}

// Everything the sender touches is its own: it goes on after the Analytics is dropped, to send
// the last batch, while whoever started it may already be gone.
async::Task<void> analytics_sender(std::shared_ptr<Queue> queue, api::HttpClient client,
                                   std::string endpoint, std::string session_id,
                                   std::string host_token,
                                   std::shared_ptr<async::Clock> batch_clock,
                                   std::shared_ptr<async::Clock> request_clock) {
  async::Clock& clock = *batch_clock;
  for (;;) {
    std::optional<AnalyticsEvent> first = co_await queue->receive();
    if (!first)
      co_return;
    std::vector<AnalyticsEvent> batch;
    batch.push_back(std::move(*first));
    // Counted from the first event and not moved by later ones: events at 0, 14 and 16 seconds
    // give one batch of two, and the third opens the next batch.
    const async::TimePoint deadline = async::saturating_add(clock.now(), kBatchWait);
    // With 64 events waiting, the first 50 are posted without waiting for the deadline and the
    // other 14 start a batch with a deadline of its own.
    while (batch.size() < kBatchSize) {
      // An event that is ready is taken before the deadline is looked at.
      if (auto ready = queue->try_receive()) {
        batch.push_back(std::move(*ready));
        continue;
      }
      const async::TimePoint now = clock.now();
      if (now >= deadline)
        break;
      auto next = co_await async::with_timeout(deadline - now, queue->receive(), clock);
      // The outer optional is empty on a timeout, the inner one once the queue is closed. Either
      // way the batch gathered so far is still sent below.
      if (!next || !*next)
        break;  // the deadline passed, or the queue closed
      batch.push_back(std::move(**next));
    }
    co_await send_batch(client, endpoint, session_id, host_token, batch, *request_clock);
  }
}

// A null clock is replaced by the monotonic one. The aliasing constructor with an empty owner
// gives a non-null pointer without a reference count, so nothing tries to delete the global clock.
std::shared_ptr<async::Clock> or_monotonic(std::shared_ptr<async::Clock> clock) {
  if (clock)
    return clock;
  // The monotonic clock is never destroyed: a pointer that owns nothing is enough.
  return std::shared_ptr<async::Clock>(std::shared_ptr<void>(), &async::monotonic_clock());
}

}  // namespace

Analytics::Analytics(std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {}

Analytics::~Analytics() {
  queue_->close();
}

void Analytics::track(std::string kind, json::Value data) {
  AnalyticsEvent event{std::move(kind), std::move(data)};
  (void)queue_->try_send(std::move(event));
}

void Analytics::track_session_live(json::Value screens, bool record) {
  track("session.live", json::Value::object({{"screens", std::move(screens)},
                                             {"record", record},
                                             {"app_version", config::app_config().version},
                                             {"os", "linux"},
                                             {"arch", arch_name()}}));
}

// The sample is added and the summary taken under one lock, so concurrent callers can't both take
// the same 30 samples. The event is queued after the lock is released.
void Analytics::record_stats_sample(const json::Value& sample) {
  std::optional<json::Value> summary;
  {
    std::lock_guard lock(stats_mutex_);
    stats_.add(sample);
    if (stats_.samples() >= kSamplesPerSummary)
      summary = stats_.take_summary();
  }
  if (summary)
    track("stream.stats", std::move(*summary));
}

// Also restarts the count: after a flush at 12 samples the next automatic summary needs 30 new
// ones.
void Analytics::flush_stats() {
  std::optional<json::Value> summary;
  {
    std::lock_guard lock(stats_mutex_);
    summary = stats_.take_summary();
  }
  if (summary)
    track("stream.stats", std::move(*summary));
}

// Leaves gathered samples alone, so flush_stats has to run first if the last partial summary is to
// go ahead of this event.
void Analytics::track_stream_ended(const std::exception* failure) {
  if (failure == nullptr)
    track("stream.ended", json::Value::object({{"ok", true}}));
  else
    track("stream.ended", json::Value::object({{"ok", false}, {"error", error_text(*failure)}}));
}

std::string analytics_endpoint(std::string_view base) {
  while (!base.empty() && base.back() == '/')
    base.remove_suffix(1);
  return std::string(base) + "/api/analytics/track";
}

std::unique_ptr<Analytics> start_analytics(async::Runtime& runtime,
                                           platform::http::Transport& transport,
                                           std::string_view base, std::string session_id,
                                           std::string host_token,
                                           std::shared_ptr<async::Clock> batch_clock,
                                           std::shared_ptr<async::Clock> request_clock) {
  auto queue = std::make_shared<Queue>(kQueueSize);
  runtime.spawn(analytics_sender(queue, api::HttpClient(transport), analytics_endpoint(base),
                                 std::move(session_id), std::move(host_token),
                                 or_monotonic(std::move(batch_clock)),
                                 or_monotonic(std::move(request_clock))));
  return std::make_unique<Analytics>(queue);
}

std::string batch_body(const std::vector<AnalyticsEvent>& batch, const std::string& session_id) {
  json::Value events = json::Value::array();
  for (const auto& event : batch)
    events.push_back(json::Value::object({{"kind", event.kind}, {"data", event.data}}));
  return json::write_sorted(
      json::Value::object({{"events", std::move(events)}, {"session", session_id}}));
}

}  // namespace vellora::analytics
