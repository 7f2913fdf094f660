/*
 * Samples the running stream on a steady tick and sends the result out. Each round passes the
 * connection figures and the encoded-byte count through the meter, adds the live controls, the
 * pool's health and the screens' rates, then writes one JSON frame to the listed screens' tracks
 * before the emitter gets the sample. The meter keeps the previous tick's counters, so its ticks
 * must come in time order.
 */
#include "stream/stats_loop.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "base/error.hpp"
#include "carriage/transport/codec.hpp"

namespace vellora::stream {

namespace {

constexpr auto kTick = std::chrono::seconds(1);
constexpr auto kLinger = std::chrono::seconds(10);

// NaN, zero and negative rates fail the first test and give 0. The upper bound rounds to 2^64 as a
// double, so whatever reaches the cast fits; casting a larger value would be undefined.
std::uint64_t saturating_rate(double bits_per_second) {
  if (!(bits_per_second > 0))
    return 0;
  if (bits_per_second >= 18446744073709551615.0)
    return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(bits_per_second);
}

}  // namespace

StatsMeter::Reading StatsMeter::tick(async::TimePoint now,
                                     const std::optional<transport::TransportStats>& figures,
                                     std::uint64_t encoded_bytes) {
  Reading reading;
  // The loop's first tick comes right after the meter is made, so the 1 ms floor keeps the rate
  // below from dividing by zero.
  const double elapsed =
      std::max(std::chrono::duration<double>(now - previous_tick_).count(), 0.001);

  if (figures && figures->packets_sent && figures->packets_lost) {
    const std::uint64_t sent = *figures->packets_sent;
    const std::uint64_t lost = *figures->packets_lost;
    if (previous_packets_) {
      const auto [sent_before, lost_before] = *previous_packets_;
      // Loss is the share lost since the last tick: sent 1000 to 1100 and lost 10 to 15 gives 5 /
      // 100 = 0.05. A sent count that stood still or went back gives 0.
      if (sent > sent_before) {
        const double lost_since = lost > lost_before ? static_cast<double>(lost - lost_before) : 0;
        reading.loss = std::min(lost_since / static_cast<double>(sent - sent_before), 1.0);
      } else {
        reading.loss = 0.0;
      }
    }
    previous_packets_ = std::pair(sent, lost);
  } else {
    // Without counters the baseline goes too, so the next tick that has them reports no loss and
    // just sets a new baseline.
    previous_packets_.reset();
  }
  if (figures) {
    if (figures->rtt)
      reading.rtt_ms = std::chrono::duration<double, std::milli>(*figures->rtt).count();
    reading.send_bps = figures->send_bps;
  }

  const std::uint64_t grown = encoded_bytes > previous_bytes_ ? encoded_bytes - previous_bytes_ : 0;
  // For example, 250,000 new bytes in 1 s give 2,000,000 bits per second.
  reading.bitrate_bps = saturating_rate(static_cast<double>(grown) * 8.0 / elapsed);
  previous_tick_ = now;
  previous_bytes_ = encoded_bytes;
  return reading;
}

void collect_screens(StreamStats& stats, const std::vector<ScreenEntry>& entries) {
  for (const auto& entry : entries) {
    if (!entry.active())
      continue;
    stats.screens.push_back({entry.broadcast_name, entry.display_name});
    if (!entry.cell)
      continue;
    // Only a screen being captured has a rate; what it shows is what reached the relay.
    if (entry.cell->achieved.load() == 0)
      continue;
    const std::uint32_t sent = entry.cell->sent.load();
    const std::uint32_t target = std::max<std::uint32_t>(entry.cell->target.load(), 1);
    // The slowest screen stands for the stream: 60 and 30 give 30. The lowest target is found
    // separately, so it may come from another screen.
    stats.fps = stats.fps ? std::min(*stats.fps, sent) : sent;
    stats.fps_target = stats.fps_target ? std::min(*stats.fps_target, target) : target;
    stats.fps_limited = stats.fps_limited || entry.cell->limited.load();
  }
}

void drop_lingering(std::vector<ScreenEntry>& entries, async::TimePoint now) {
  std::vector<ScreenEntry> dropped;
  for (auto it = entries.begin(); it != entries.end();) {
    // The age is floored to whole seconds: 9.9 s counts as 9 and stays, 10.0 s goes.
    const bool lingered =
        it->removed_at && it->index != 0 &&
        std::chrono::floor<std::chrono::seconds>(now - *it->removed_at) >= kLinger;
    if (lingered) {
      dropped.push_back(std::move(*it));
      it = entries.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& entry : dropped) {
    if (entry.broadcast)
      entry.broadcast->close();
  }
}

async::Task<void> stats_loop(StatsInputs inputs) {
  async::Clock& clock = *inputs.clock;
  StatsMeter meter(clock.now());
  std::uint64_t sequence = 0;
  async::TimePoint next_tick = clock.now();
  for (;;) {
    co_await clock.sleep_until(next_tick);
    const async::TimePoint now = clock.now();
    next_tick = async::saturating_add(next_tick, kTick);
    // A late round skips the missed ticks instead of running them in a burst: due at 5 s but run
    // at 7.5 s, it sets the next tick to 8.5 s, not 6 s.
    if (next_tick < now)
      next_tick = async::saturating_add(now, kTick);

    const std::uint64_t bytes = inputs.encoded_bytes ? inputs.encoded_bytes->load() : 0;
    const auto reading = meter.tick(now, inputs.figures ? inputs.figures() : std::nullopt, bytes);

    StreamStats stats;
    stats.rtt_ms = reading.rtt_ms;
    stats.send_bps = reading.send_bps;
    stats.loss = reading.loss;
    stats.bitrate_bps = reading.bitrate_bps;
    const LiveControls controls = inputs.controls ? inputs.controls->get() : LiveControls{};
    stats.mic = controls.mic;
    stats.camera = controls.camera;
    stats.paused = controls.paused;
    stats.watching = inputs.watched_screens && inputs.watched_screens->load() != 0;
    stats.talking = inputs.talking ? inputs.talking->load() : 0;
    if (inputs.speaking)
      stats.speaking = inputs.speaking();
    stats.record = inputs.record;
    const auto pool = inputs.pool ? inputs.pool() : std::nullopt;
    stats.redaction = redaction_status(pool.has_value(), controls.redact, pool && pool->broken,
                                       pool ? pool->failed_batches : 0);

    {
      std::lock_guard lock(inputs.screens->mutex);
      auto& entries = inputs.screens->entries;
      collect_screens(stats, entries);
      const std::string frame = stats_frame_json(stats);
      // Lingering entries get the frame too. The tracks share one sequence, so a screen added
      // later starts at the current number, not at 0.
      for (auto& entry : entries) {
        auto group = entry.stats_track.create_group(sequence);
        group.write_frame(transport::Bytes(frame.begin(), frame.end()));
        group.finish();
      }
      // Runs with the list locked: an emitter that took the same mutex, as active_rects does,
      // would deadlock.
      if (inputs.emit)
        inputs.emit(stats);
      drop_lingering(entries, now);
    }
    ++sequence;
  }
}

}  // namespace vellora::stream
