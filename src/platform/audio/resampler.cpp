/*
 * Converts interleaved sound to another channel count and rate, appending to the caller's vector.
 * Channels are remixed first, because the Speex state is made for the output's count; with equal
 * rates there is no state and the samples pass straight on. The filter remembers earlier input, so
 * each stream needs its own Resampler and its blocks in order.
 */
#include "platform/audio/resampler.hpp"

#include <speex/speex_resampler.h>

#include "base/error.hpp"

namespace vellora::platform::audio {

Resampler::Resampler(std::uint32_t in_rate, std::uint32_t in_channels, std::uint32_t out_rate,
                     std::uint32_t out_channels)
    : in_channels_(in_channels), out_channels_(out_channels) {
  if (in_channels < 1 || in_channels > 2 || out_channels < 1 || out_channels > 2)
    throw Error("channel remix only supports mono and stereo (got " +
                std::to_string(in_channels < 1 || in_channels > 2 ? in_channels : out_channels) +
                ")");
  if (in_rate != out_rate) {
    int code = 0;
    // Quality 5: the speech-grade setting, cheap enough for every voice at once.
    state_ = speex_resampler_init(out_channels, in_rate, out_rate, 5, &code);
    if (!state_)
      throw Error(std::string("couldn't resample: ") + speex_resampler_strerror(code));
    // Drops the filter's start-up delay, which would otherwise lead the output as silence.
    speex_resampler_skip_zeros(state_);
  }
}

Resampler::~Resampler() {
  if (state_)
    speex_resampler_destroy(state_);
}

void Resampler::process(const float* in, std::size_t frames, std::vector<float>& out) {
  const float* source = in;
  if (in_channels_ != out_channels_) {
    remixed_.resize(frames * out_channels_);
    for (std::size_t i = 0; i < frames; ++i) {
      if (out_channels_ == 2) {
        remixed_[2 * i] = in[i];
        remixed_[2 * i + 1] = in[i];
      } else {
        // Averaging keeps two full-scale channels within range, where a plain sum could reach 2.0.
        remixed_[i] = 0.5f * (in[2 * i] + in[2 * i + 1]);
      }
    }
    source = remixed_.data();
  }
  if (!state_) {
    out.insert(out.end(), source, source + frames * out_channels_);
    return;
  }
  spx_uint32_t rate_in = 0;
  spx_uint32_t rate_out = 0;
  speex_resampler_get_rate(state_, &rate_in, &rate_out);
  // The division rounds down and the filter's output varies from block to block, hence the 16
  // spare frames: 441 frames from 44100 to 48000 Hz get 480 + 16 = 496.
  const std::size_t room = frames * rate_out / rate_in + 16;
  converted_.resize(room * out_channels_);
  spx_uint32_t in_len = static_cast<spx_uint32_t>(frames);
  spx_uint32_t out_len = static_cast<spx_uint32_t>(room);
  speex_resampler_process_interleaved_float(state_, source, &in_len, converted_.data(), &out_len);
  // out_len now holds the frames really produced, so the unused room is not handed on.
  out.insert(out.end(), converted_.begin(), converted_.begin() + out_len * out_channels_);
}

}  // namespace vellora::platform::audio
