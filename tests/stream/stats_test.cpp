// The statistics sample: connection figures between ticks, the screens' part, the redaction
// state and the JSON forms.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "stream/stats_loop.hpp"
#include "stream/status.hpp"

namespace vellora::stream {
namespace {

using namespace std::chrono_literals;

// The counts are running totals, as a connection reports them; the round trip of 12,500 µs has to
// come out as 12.5 ms.
transport::TransportStats packets(std::uint64_t sent, std::uint64_t lost) {
  transport::TransportStats figures;
  figures.packets_sent = sent;
  figures.packets_lost = lost;
  figures.rtt = 12500us;
  figures.send_bps = 800000;
  return figures;
}

TEST(StatsMeter, LossAndBitrateBetweenTicks) {
  const async::TimePoint t0{};
  // The time given here is the start of the first interval: 250,000 bytes after one second are
  // 2,000,000 bits per second.
  StatsMeter meter(t0);
  // First sample: no loss yet even with counters.
  auto first = meter.tick(t0 + 1s, packets(100, 0), 250000);
  EXPECT_EQ(first.loss, std::nullopt);
  EXPECT_EQ(first.rtt_ms, 12.5);
  EXPECT_EQ(first.send_bps, 800000u);
  EXPECT_EQ(first.bitrate_bps, 2000000u);
  // Nothing sent since: 0, not null. Half a second for 250,000 bytes: 4 Mbit/s.
  auto idle = meter.tick(t0 + 1500ms, packets(100, 0), 500000);
  EXPECT_EQ(idle.loss, 0.0);
  EXPECT_EQ(idle.bitrate_bps, 4000000u);
  // 10 sent, 15 lost: capped at 1.
  EXPECT_EQ(meter.tick(t0 + 2500ms, packets(110, 15), 500000).loss, 1.0);
  // Loss is taken from the growth since the previous tick: 10 more sent and 1 more lost give 0.1,
  // whatever the totals are.
  EXPECT_EQ(meter.tick(t0 + 3500ms, packets(120, 16), 500000).loss, 0.1);
  // No connection: all null, and the counts start afresh.
  auto down = meter.tick(t0 + 4500ms, std::nullopt, 400000);
  EXPECT_EQ(down.loss, std::nullopt);
  EXPECT_EQ(down.rtt_ms, std::nullopt);
  EXPECT_EQ(down.send_bps, std::nullopt);
  EXPECT_EQ(down.bitrate_bps, 0u);  // a shrinking count is no negative rate
  // Measured against the tick before the gap, this would be 0 lost of 10 sent, so 0.0; null shows
  // that those counts were dropped.
  EXPECT_EQ(meter.tick(t0 + 5500ms, packets(130, 16), 400000).loss, std::nullopt);
}

// Builds a screen that is still active; a test sets removed_at itself. Without `sent`, as many
// frames go out as were captured.
ScreenEntry entry(std::uint64_t index, std::uint32_t achieved, std::uint32_t target,
                  bool limited = false, std::optional<std::uint32_t> sent = std::nullopt) {
  ScreenEntry e;
  e.index = index;
  e.display_name = "Screen " + std::to_string(index);
  e.broadcast_name = "b-" + std::to_string(index);
  e.cell = std::make_shared<capture::FrameRateCell>();
  e.cell->achieved = achieved;
  e.cell->sent = sent.value_or(achieved);
  e.cell->target = target;
  e.cell->limited = limited;
  return e;
}

TEST(StatsScreens, FrameRatesCountOnlyMeasuredActiveScreens) {
  // Screens 0 and 1 count, and the lower of their rates is reported. Screen 2 has measured nothing
  // yet and screen 3 is removed, so neither their limited flags nor the target of 0 reach the
  // sample.
  std::vector<ScreenEntry> entries{entry(0, 30, 30), entry(1, 20, 20), entry(2, 0, 30, true),
                                   entry(3, 5, 0, true)};
  entries[3].removed_at = async::TimePoint{};
  StreamStats stats;
  collect_screens(stats, entries);
  EXPECT_EQ(stats.fps, 20u);
  EXPECT_EQ(stats.fps_target, 20u);
  EXPECT_FALSE(stats.fps_limited);
  // The list has other rules than the rate: the unmeasured screen is in it, the removed one is
  // not.
  ASSERT_EQ(stats.screens.size(), 3u);
  EXPECT_EQ(stats.screens[2].broadcast, "b-2");

  std::vector<ScreenEntry> unwatched{entry(0, 0, 30)};
  StreamStats none;
  collect_screens(none, unwatched);
  // With no measured screen there is no rate at all, which is different from a rate of 0.
  EXPECT_EQ(none.fps, std::nullopt);
  EXPECT_EQ(none.fps_target, std::nullopt);

  // A still screen is captured in full and sends next to nothing: the rate is what went out.
  struct Sent {
    std::vector<ScreenEntry> screens;
    std::uint32_t fps;
  };
  // The captured rate decides whether a screen counts, the sent rate is the number shown: 60
  // captured and 0 sent gives 0, not null.
  Sent sent_cases[] = {
      {{entry(0, 60, 60, false, 0)}, 0},
      {{entry(0, 60, 60, false, 3)}, 3},
      {{entry(0, 60, 60, false, 12), entry(1, 30, 30, false, 30)}, 12},
  };
  for (auto& c : sent_cases) {
    StreamStats s;
    collect_screens(s, c.screens);
    EXPECT_EQ(s.fps, c.fps);
    // The lowest target is found apart from the lowest rate. In the last case the 12 comes from
    // the screen with target 60, while the 30 is the other screen's target.
    EXPECT_EQ(s.fps_target, c.screens.size() == 1 ? 60u : 30u);
  }

  std::vector<ScreenEntry> zero_target{entry(0, 7, 0, true)};
  StreamStats one;
  collect_screens(one, zero_target);
  // A target of 0 is raised to 1 once the screen has measured frames.
  EXPECT_EQ(one.fps_target, 1u);
  EXPECT_TRUE(one.fps_limited);
}

TEST(StatsScreens, RemovedScreensLingerTenSecondsExceptTheFirst) {
  const async::TimePoint t{std::chrono::hours(1)};
  // The first entry stays although it left a minute ago. For the others the limit is exact: 9,999
  // ms is kept, 10 s is dropped.
  std::vector<ScreenEntry> entries{entry(0, 0, 30), entry(1, 0, 30), entry(2, 0, 30)};
  entries[0].removed_at = t - 60s;
  entries[1].removed_at = t - 9999ms;
  entries[2].removed_at = t - 10s;
  drop_lingering(entries, t);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].index, 0u);
  EXPECT_EQ(entries[1].index, 1u);
}

// The order of the checks matters: without a pool the switch is not looked at, and when switched
// off neither a broken pool nor 9 failures show. Only then does a broken pool, or a third failure,
// turn "on" into "failing".
TEST(StatsRecords, RedactionStateTable) {
  struct Case {
    bool pool, on, broken;
    std::uint32_t failed;
    std::string_view text;
  } cases[] = {
      {false, true, false, 0, "unavailable"}, {false, false, false, 0, "unavailable"},
      {true, false, true, 9, "off"},          {true, true, false, 2, "on"},
      {true, true, false, 3, "failing"},      {true, true, true, 0, "failing"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(redaction_text(redaction_status(c.pool, c.on, c.broken, c.failed)), c.text);
}

TEST(StatsRecords, JsonForms) {
  EXPECT_EQ(json::write(stream_status("s1", "live")), R"({"session":"s1","state":"live"})");
  EXPECT_EQ(json::write(stream_error_status("s1", "a: b")),
            R"({"session":"s1","state":"error","message":"a: b"})");
  // Trouble keeps the state "connecting", since another attempt follows; the wait is given in
  // whole milliseconds.
  EXPECT_EQ(json::write(stream_trouble_status("s1", "couldn't connect to http://r/: refused",
                                              std::chrono::milliseconds(1500))),
            R"({"session":"s1","state":"connecting","message":"Can't reach the relay: couldn't )"
            R"(connect to http://r/: refused","retry_in_ms":1500})");
  // A reason from the relay is cut, never handed on whole.
  const auto cut = stream_trouble_status("s1", std::string(5000, 'x'), {});
  // The limit covers the whole message, the fixed words before the reason included.
  EXPECT_LT(cut.find("message")->as_string().size(), 400u);
  StreamStats stats;
  // JSON has no infinity, so it is written as null, while a loss of 0.0 stays a number.
  stats.rtt_ms = std::numeric_limits<double>::infinity();
  stats.loss = 0.0;
  stats.screens.push_back({"b.hang", "Main display"});
  const std::string sample =
      R"({"rtt_ms":null,"send_bps":null,"loss":0.0,"bitrate_bps":0,"watching":false,"fps":null,)"
      R"("fps_target":null,"fps_limited":false,"max_fps":60,"trail":true,"zoom":true,"text":true,)"
      R"("mic":false,"camera":false,"paused":false,"redaction":"unavailable","talking":0,)"
      R"("speaking":[],"screens":[{"broadcast":"b.hang","name":"Main display"}],"record":false})";
  EXPECT_EQ(stats_frame_json(stats), sample);
  // The event is the same object with the session put first; substr(1) drops the sample's opening
  // brace.
  EXPECT_EQ(json::write(stream_stats_event("s1", stats)), R"({"session":"s1",)" + sample.substr(1));
}

}  // namespace
}  // namespace vellora::stream
