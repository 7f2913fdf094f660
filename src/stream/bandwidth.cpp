/*
 * Divides a bandwidth estimate between screens and camera, and republishes both shares whenever
 * the estimate or the live switches change. The watch starts from snapshots, so the budgets are
 * set at once if an estimate is already there.
 */
#include "stream/bandwidth.hpp"

#include <algorithm>

#include "base/async/select.hpp"

namespace vellora::stream {

namespace {

// What the screens give up while the camera runs, at most.
constexpr uint64_t kCameraReserve = 600'000;

}  // namespace

// With the camera on, 4,000,000 gives screens 3,400,000 and camera 1,000,000; 2,000,000 gives
// 1,500,000 and 500,000. The reserve never exceeds a quarter, so the subtraction cannot wrap.
BandwidthSplit split_bandwidth(uint64_t total, bool camera_active) {
  const uint64_t quarter = total / 4;
  const uint64_t reserve = camera_active ? std::min(quarter, kCameraReserve) : 0;
  return {total - reserve, quarter};
}

async::Task<void> camera_bitrate_watch(async::Watched<std::optional<uint64_t>>& estimate,
                                       std::shared_ptr<async::Watched<LiveControls>> controls,
                                       std::shared_ptr<Budget> screen_budget,
                                       std::shared_ptr<Budget> camera_budget) {
  auto controls_now = controls->snapshot();
  bool active = camera_wanted(controls_now.value);
  auto estimate_now = estimate.snapshot();
  std::optional<uint64_t> total = estimate_now.value;
  for (;;) {
    if (total) {
      const BandwidthSplit split = split_bandwidth(*total, active);
      screen_budget->set(split.screens);
      camera_budget->set(split.camera);
    }
    // Waiting from the versions last seen keeps a change made while the budgets were being stored
    // from being missed. Both results are checked, since either may be present.
    auto [new_estimate, new_controls] = co_await async::select(
        estimate.changed(estimate_now.version), controls->changed(controls_now.version));
    if (new_estimate) {
      estimate_now = *new_estimate;
      // An estimate that went away leaves the budgets as they were.
      if (estimate_now.value)
        total = estimate_now.value;
    }
    if (new_controls) {
      controls_now = *new_controls;
      active = camera_wanted(controls_now.value);
    }
  }
}

}  // namespace vellora::stream
