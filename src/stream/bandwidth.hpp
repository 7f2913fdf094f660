#pragma once
// The split of the relay's bandwidth estimate between a stream's screens and its camera, and the
// task that keeps both budgets in step with the estimate and the live switches.
#include <cstdint>
#include <memory>
#include <optional>

#include "base/async/task.hpp"
#include "base/async/watched.hpp"
#include "stream/handle.hpp"

namespace vellora::stream {

using Budget = async::Watched<std::optional<uint64_t>>;

// Whether the camera runs: on, and the stream not paused.
inline bool camera_wanted(const LiveControls& controls) {
  return controls.camera && !controls.paused;
}

struct BandwidthSplit {
  uint64_t screens = 0;
  uint64_t camera = 0;
};

// The camera's share is a quarter of the estimate, whether or not it runs; the screens give up at
// most 600,000 bit/s of theirs, and only while the camera runs.
BandwidthSplit split_bandwidth(uint64_t total, bool camera_active);

// Follows the estimate and the switches, storing both budgets whenever there is an estimate; an
// estimate that goes away leaves the budgets as they were. Runs until cancelled.
async::Task<void> camera_bitrate_watch(async::Watched<std::optional<uint64_t>>& estimate,
                                       std::shared_ptr<async::Watched<LiveControls>> controls,
                                       std::shared_ptr<Budget> screen_budget,
                                       std::shared_ptr<Budget> camera_budget);

}  // namespace vellora::stream
