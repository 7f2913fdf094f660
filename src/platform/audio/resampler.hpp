#pragma once
// Sample-rate and channel conversion of interleaved float audio.
#include <cstdint>
#include <vector>

struct SpeexResamplerState_;

namespace vellora::platform::audio {

class Resampler {
 public:
  // From `in_rate` Hz in `in_channels` channels to `out_rate` Hz in `out_channels` channels;
  // channel counts 1 or 2.
  Resampler(std::uint32_t in_rate, std::uint32_t in_channels, std::uint32_t out_rate,
            std::uint32_t out_channels);
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;
  ~Resampler();

  // Appends the converted form of `frames` frames of `in` to `out`.
  void process(const float* in, std::size_t frames, std::vector<float>& out);

 private:
  std::uint32_t in_channels_;
  std::uint32_t out_channels_;
  SpeexResamplerState_* state_ = nullptr;  // none when the rates are equal
  std::vector<float> remixed_;
  std::vector<float> converted_;
};

}  // namespace vellora::platform::audio
