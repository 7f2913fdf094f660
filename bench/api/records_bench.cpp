// Reading service replies: our strict reader (the JSON tree alone, and the whole record) next to
// a general-purpose JSON library reading the same bytes. "s/MiB" is the time per MiB of input.
#include <benchmark/benchmark.h>

#include <boost/json/parse.hpp>
#include <string>

#include "api/records/past.hpp"
#include "api/records/schedule.hpp"
#include "base/json.hpp"

namespace {

using namespace vellora;

// Times how fast JSON reply bodies are parsed. Two bodies, a session detail and a list of
// scheduled sessions, are built by the project's own writers on first use and then kept, so the
// benchmarks of one body read identical bytes. Each benchmark fetches its body before the timed
// loop, parses it once per iteration and hands the state to a shared function that turns size and
// iterations into throughput.
constexpr double mib = 1024.0 * 1024.0;

// A past session's detail of a little over 1 MiB, most of it chat messages.
const std::string& detail_body() {
  static const std::string body = [] {
    api::SessionDetail detail;
    detail.session = {"sess-0001", "https://watch.example/s/sess-0001",
                      1700000000,  1700007200,
                      false,       true,
                      "ready",     7200000,
                      2,           40};
    detail.host_url = "https://watch.example/s/sess-0001#host=abc";
    detail.media_expires_at = 1800000000;
    for (int i = 0; i < 2; ++i) {
      detail.recordings.push_back({"screen-" + std::to_string(i), "Display " + std::to_string(i),
                                   "ready", 7200000, 123456789});
    }
    // The quotes in the names need escaping in JSON, so the reader has to undo escapes here as
    // well as in the messages.
    for (int i = 0; i < 40; ++i) {
      detail.people.push_back({"p" + std::to_string(i), "Person \"" + std::to_string(i) + "\"",
                               i == 0, 1700000000u + static_cast<unsigned>(i)});
    }
    // The size is known only after serialising everything so far, so it is checked at every 64th
    // index rather than per message. The loop can therefore stop only with 1, 65, 129 and so on
    // messages, and overshoots 1 MiB by less than 64 messages' worth.
    for (int i = 0;; ++i) {
      detail.messages.push_back({"m" + std::to_string(i), "Viewer " + std::to_string(i % 40),
                                 "a chat message with some text, an \u00e9 and a \"quote\"", false,
                                 i % 50 == 0,
                                 i % 7 == 0 ? std::optional<std::string>("quoted") : std::nullopt,
                                 i * 0.25, "screen-0", 1700000000u + static_cast<unsigned>(i)});
      if (i % 64 == 0 && api::send_session_detail(detail).size() > 1024 * 1024)
        break;
    }
    return api::send_session_detail(detail);
  }();
  return body;
}

// A list of 1,000 scheduled sessions.
const std::string& scheduled_body() {
  static const std::string body = [] {
    std::vector<api::ScheduledSession> sessions;
    for (int i = 0; i < 1000; ++i) {
      api::ScheduledSession s;
      // The id comes first because the watch URL is built from it, and the invite and host URLs
      // from the watch URL.
      s.id = "sched-" + std::to_string(i);
      s.watch_url = "https://watch.example/s/" + s.id;
      s.invite_url = s.watch_url + "#p=pw";
      s.password = "pw";
      s.title = "Weekly session " + std::to_string(i);
      // Starts are an hour apart; the last, 1800000000 + 999 * 3600 = 1803596400, still fits 32
      // unsigned bits.
      s.scheduled_for = 1800000000u + static_cast<unsigned>(i) * 3600u;
      s.first_scheduled_for = s.scheduled_for;
      s.invited = {{"a@example.org", false}, {"b@example.org", true}};
      s.requests = {{"r1", "Ro", "ro@example.org", "curious", 1700000000}};
      s.announcements = {{"Starting soon", 1700000100}};
      s.host_url = s.watch_url + "#host=h";
      sessions.push_back(std::move(s));
    }
    return R"({"sessions":)" + api::write_scheduled_sessions(sessions) + "}";
  }();
  return body;
}

void report(benchmark::State& state, const std::string& body) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  // The library multiplies the value by the iterations, divides by the elapsed time and inverts
  // the result. A 1.05 MiB body parsed 100 times in 0.5 s gives 210 MiB/s, shown as about 0.0048
  // s/MiB.
  state.counters["s/MiB"] = benchmark::Counter(
      static_cast<double>(body.size()) / mib,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The parsed result is a temporary destroyed within the iteration, so freeing it is timed too, as
// in the benchmarks below.
void DetailJsonTree(benchmark::State& state) {
  const auto& body = detail_body();
  for (auto _ : state)
    benchmark::DoNotOptimize(json::parse(body));
  report(state, body);
}

void DetailRecord(benchmark::State& state) {
  const auto& body = detail_body();
  for (auto _ : state)
    benchmark::DoNotOptimize(api::parse_session_detail(body));
  report(state, body);
}

// Yields only a generic value with no record filled in, so its closest counterpart is the tree
// benchmark.
void DetailBoostJson(benchmark::State& state) {
  const auto& body = detail_body();
  for (auto _ : state)
    benchmark::DoNotOptimize(boost::json::parse(body));
  report(state, body);
}

void ScheduledRecord(benchmark::State& state) {
  const auto& body = scheduled_body();
  for (auto _ : state)
    benchmark::DoNotOptimize(api::parse_scheduled_sessions(body));
  report(state, body);
}

void ScheduledBoostJson(benchmark::State& state) {
  const auto& body = scheduled_body();
  for (auto _ : state)
    benchmark::DoNotOptimize(boost::json::parse(body));
  report(state, body);
}

BENCHMARK(DetailJsonTree)->Unit(benchmark::kMillisecond);
BENCHMARK(DetailRecord)->Unit(benchmark::kMillisecond);
BENCHMARK(DetailBoostJson)->Unit(benchmark::kMillisecond);
BENCHMARK(ScheduledRecord)->Unit(benchmark::kMillisecond);
BENCHMARK(ScheduledBoostJson)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
