/*
 * Adds statistics samples to running totals and turns them into one JSON summary on request.
 * Adding updates the metrics, the flag counts and the latest sample; taking a summary reads them
 * all and starts again from zero. There is no locking here, so callers on several threads must
 * serialise the two.
 */
#include "analytics/stats.hpp"

#include <cmath>
#include <string_view>

namespace vellora::analytics {

namespace {

bool is_true(const json::Value& sample, std::string_view key) {
  const json::Value* v = sample.find(key);
  return v != nullptr && v->is_bool() && v->as_bool();
}

json::Value metric_summary(const MetricStats& m) {
  if (m.count == 0)
    return json::Value();
  return json::Value::object({{"avg", three_decimals(m.total / m.count)},
                              {"max", three_decimals(m.max)},
                              {"min", three_decimals(m.min)}});
}

}  // namespace

json::Value three_decimals(double value) {
  // The check comes after the arithmetic, so a finite value that overflows when multiplied by 1000
  // also becomes null. 1.23456 gives 1234.56, then 1235, then 1.235.
  const double rounded = std::round(value * 1000) / 1000;
  if (!std::isfinite(rounded))
    return json::Value();
  return json::Value(rounded);
}

void StatsAccumulator::add(const json::Value& sample) {
  // Counted even when the sample is no object, which lowers the shares but not the metric
  // averages.
  ++samples_;
  if (sample.is_object()) {
    for (std::size_t i = 0; i < kMetricKeys.size(); ++i) {
      const json::Value* v = sample.find(kMetricKeys[i]);
      if (v == nullptr || !v->is_number())
        continue;
      const double value = v->as_f64();
      if (!std::isfinite(value))
        continue;
      MetricStats& m = metrics_[i];
      // The first value seeds both bounds; starting from the default 0 would report a minimum of 0
      // for 40 and 60.
      if (m.count == 0) {
        m.min = value;
        m.max = value;
      } else {
        m.min = std::min(m.min, value);
        m.max = std::max(m.max, value);
      }
      ++m.count;
      m.total += value;
    }
    watching_ += is_true(sample, "watching");
    paused_ += is_true(sample, "paused");
    mic_ += is_true(sample, "mic");
    fps_limited_ += is_true(sample, "fps_limited");
  }
  latest_ = sample;
}

std::optional<json::Value> StatsAccumulator::take_summary() {
  if (samples_ == 0)
    return std::nullopt;
  StatsAccumulator taken = std::move(*this);
  *this = StatsAccumulator();

  json::Value latest = std::move(taken.latest_);
  if (latest.is_object()) {
    json::Value kept = json::Value::object();
    for (auto& [key, value] : latest.as_object())
      if (key != "speaking")
        kept.add_member(key, std::move(value));
    latest = std::move(kept);
  }
  // Divides by all samples, so a flag true in 10 of 30 gives 0.333; samples_ is at least 1 here.
  const auto share = [&](std::uint64_t n) {
    return three_decimals(static_cast<double>(n) / static_cast<double>(taken.samples_));
  };
  json::Value summary = json::Value::object({{"samples", taken.samples_}});
  for (std::size_t i = 0; i < kMetricKeys.size(); ++i)
    summary.add_member(kMetricKeys[i], metric_summary(taken.metrics_[i]));
  summary.add_member("watching_share", share(taken.watching_));
  summary.add_member("paused_share", share(taken.paused_));
  summary.add_member("mic_share", share(taken.mic_));
  summary.add_member("limited_share", share(taken.fps_limited_));
  summary.add_member("latest", std::move(latest));
  return summary;
}

}  // namespace vellora::analytics
