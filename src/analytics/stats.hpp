#pragma once
// What the statistics samples since the last summary add up to, and the summary made of them.
#include <array>
#include <cstdint>
#include <optional>

#include "base/json.hpp"

namespace vellora::analytics {

struct MetricStats {
  double total = 0;
  double min = 0;
  double max = 0;
  std::uint32_t count = 0;
};

// The sample keys that are summed up, in the order they are taken.
inline constexpr std::array<const char*, 7> kMetricKeys = {
    "rtt_ms", "send_bps", "loss", "bitrate_bps", "fps", "fps_target", "talking"};

// A summary is taken after this many samples.
inline constexpr std::uint64_t kSamplesPerSummary = 30;

class StatsAccumulator {
 public:
  // Adds one sample (the JSON form of a statistics tick): each metric key holding a finite
  // number enters its metric; each flag holding exactly true counts; the sample becomes the
  // latest.
  void add(const json::Value& sample);

  std::uint64_t samples() const { return samples_; }

  // The summary of everything added since the last one, leaving the accumulator empty; none
  // when nothing was added.
  std::optional<json::Value> take_summary();

 private:
  std::uint64_t samples_ = 0;
  std::array<MetricStats, kMetricKeys.size()> metrics_{};
  std::uint64_t watching_ = 0;
  std::uint64_t paused_ = 0;
  std::uint64_t mic_ = 0;
  std::uint64_t fps_limited_ = 0;
  json::Value latest_;
};

// Rounded to three decimals, halves away from zero; null when not finite.
json::Value three_decimals(double value);

}  // namespace vellora::analytics
