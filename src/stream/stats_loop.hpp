#pragma once
// Once a second the stream measures itself: one sample goes as a group on every screen's
// "stats.json" track, which viewers read, and as "stream-stats" to the interface.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/task.hpp"
#include "base/async/time.hpp"
#include "base/async/watched.hpp"
#include "carriage/transport/transport.hpp"
#include "stream/handle.hpp"
#include "stream/screens.hpp"
#include "stream/status.hpp"

namespace vellora::stream {

// The reading pool's health as the statistics see it.
struct PoolHealth {
  bool broken = false;
  std::uint32_t failed_batches = 0;
};

// The connection figures and the encoded-video rate between two ticks.
class StatsMeter {
 public:
  explicit StatsMeter(async::TimePoint start) : previous_tick_(start) {}

  struct Reading {
    std::optional<double> rtt_ms;
    std::optional<std::uint64_t> send_bps;
    std::optional<double> loss;
    std::uint64_t bitrate_bps = 0;
  };

  // One tick at `now` with the connection's figures (none without a connection) and the
  // encoded-byte count.
  Reading tick(async::TimePoint now, const std::optional<transport::TransportStats>& figures,
               std::uint64_t encoded_bytes);

 private:
  async::TimePoint previous_tick_;
  std::uint64_t previous_bytes_ = 0;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> previous_packets_;
};

struct StatsInputs {
  // The relay connection's current figures; none while not connected.
  std::function<std::optional<transport::TransportStats>()> figures;
  std::shared_ptr<async::Watched<LiveControls>> controls;
  std::shared_ptr<std::atomic<std::uint64_t>> encoded_bytes;
  std::shared_ptr<std::atomic<std::uint64_t>> watched_screens;
  std::shared_ptr<ScreenList> screens;
  // None: the stream has no reading pool.
  std::function<std::optional<PoolHealth>()> pool;
  std::shared_ptr<std::atomic<std::uint64_t>> talking;
  // The voices loud just now and not blocked, sorted; empty when absent.
  std::function<std::vector<std::string>()> speaking;
  bool record = false;
  // Gets every sample after it was written to the tracks ("stream-stats" and analytics).
  std::function<void(const StreamStats&)> emit;
  async::Clock* clock = &async::monotonic_clock();
};

// Fills the parts of a sample that come from the screens: the active ones listed, and the frame
// rates of the active ones whose rate is measured (the rate of pictures sent, the lowest of
// them). Call with the list locked.
void collect_screens(StreamStats& stats, const std::vector<ScreenEntry>& entries);

// Takes out the entries removed 10 s or more before `now`, except screen 0's, and closes their
// broadcasts. Call with the list locked.
void drop_lingering(std::vector<ScreenEntry>& entries, async::TimePoint now);

// Ticks until writing a sample fails, with that error; the first tick comes at once.
async::Task<void> stats_loop(StatsInputs inputs);

}  // namespace vellora::stream
