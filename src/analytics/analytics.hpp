#pragma once
// Usage events about one live stream, reported to the service in batches: that it went live, a
// summary of its statistics every 30 samples, and how it ended. Strictly best effort: producers
// never wait, a full queue drops the event, nothing is retried and nothing fails a caller.
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "analytics/stats.hpp"
#include "base/async.hpp"
#include "base/json.hpp"
#include "platform/http/transport.hpp"

namespace vellora::analytics {

struct AnalyticsEvent {
  std::string kind;  // "session.live", "stream.stats" or "stream.ended"
  json::Value data;
};

// Room for this many events waiting to be sent.
inline constexpr std::size_t kQueueSize = 64;
// One POST carries at most this many.
inline constexpr std::size_t kBatchSize = 50;

// One per go-live. Dropping it closes the queue; the sender then sends what it has gathered
// and ends.
class Analytics {
 public:
  explicit Analytics(std::shared_ptr<async::Channel<AnalyticsEvent>> queue);
  ~Analytics();
  Analytics(const Analytics&) = delete;
  Analytics& operator=(const Analytics&) = delete;

  // Offers one event without waiting; a full or closed queue drops it silently.
  void track(std::string kind, json::Value data);

  // "session.live" with the streamed displays (an array of display objects, in order) and the
  // record flag.
  void track_session_live(json::Value screens, bool record);

  // One statistics tick in its JSON form; every 30th queues a summary as "stream.stats".
  void record_stats_sample(const json::Value& sample);

  // Queues the summary of the samples since the last one, if there are any.
  void flush_stats();

  // "stream.ended": {ok: true}, or {ok: false, error: the whole error chain} after a failure.
  void track_stream_ended(const std::exception* failure);

 private:
  std::shared_ptr<async::Channel<AnalyticsEvent>> queue_;
  std::mutex stats_mutex_;
  StatsAccumulator stats_;
};

// "{base less every trailing /}/api/analytics/track".
std::string analytics_endpoint(std::string_view base);

// Creates the queue and starts the sender on `runtime` with a client of `transport`'s; the
// sender waits on `batch_clock` for
// its batch deadlines and on `request_clock` for the time limit of each request (the system's
// monotonic clock where none is given). The sender outlives the Analytics, whose drop only
// closes the queue, so it shares ownership of its clocks instead of borrowing them.
std::unique_ptr<Analytics> start_analytics(async::Runtime& runtime,
                                           platform::http::Transport& transport,
                                           std::string_view base, std::string session_id,
                                           std::string host_token,
                                           std::shared_ptr<async::Clock> batch_clock = nullptr,
                                           std::shared_ptr<async::Clock> request_clock = nullptr);

// The body of one batch: {"events": [{"data", "kind"}...], "session"}, compact, keys sorted.
std::string batch_body(const std::vector<AnalyticsEvent>& batch, const std::string& session_id);

}  // namespace vellora::analytics
