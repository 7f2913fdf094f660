#pragma once
// Tones for the voice tests: a sine to play, and the strongest frequency of a recording.
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace vellora::voice::testing {

inline std::vector<float> sine(double frequency, double amplitude, std::size_t frames,
                               std::size_t from = 0, std::size_t channels = 1) {
  std::vector<float> out(frames * channels);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(from + i) / 48000.0;
    const auto v = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * t));
    for (std::size_t c = 0; c < channels; ++c)
      out[i * channels + c] = v;
  }
  return out;
}

// The frequency between `low` and `high` Hz (1 Hz steps) where the first channel of the
// recording is strongest.
inline double peak_frequency(const std::vector<float>& samples, std::size_t channels, double rate,
                             int low, int high) {
  double best = 0;
  double best_power = -1;
  const std::size_t frames = samples.size() / channels;
  for (int f = low; f <= high; ++f) {
    double re = 0;
    double im = 0;
    const double step = 2 * std::numbers::pi * f / rate;
    for (std::size_t i = 0; i < frames; ++i) {
      re += samples[i * channels] * std::cos(step * static_cast<double>(i));
      im += samples[i * channels] * std::sin(step * static_cast<double>(i));
    }
    const double power = re * re + im * im;
    if (power > best_power) {
      best_power = power;
      best = f;
    }
  }
  return best;
}

inline double rms(const std::vector<float>& samples) {
  double sum = 0;
  for (float s : samples)
    sum += static_cast<double>(s) * s;
  return samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

}  // namespace vellora::voice::testing
