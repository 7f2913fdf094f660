/*
 * Chooses a decoder by codec name and, for PCM, first holds the catalog's optional fields to what
 * its rate and channels imply.
 */
#include "voice/listen/decoder.hpp"

#include <cstdint>
#include <string>

#include "base/error.hpp"

namespace vellora::voice {

std::unique_ptr<platform::audio::Decoder> make_decoder(const media::AudioConfig& config) {
  if (config.codec == platform::audio::kOpusCodec)
    return platform::audio::make_opus_decoder(config.sample_rate, config.channels);
  if (config.codec == platform::audio::kPcmCodec) {
    // A zero rate or channel count is the decoder's own refusal, and comes first.
    if (config.sample_rate != 0 && config.channels != 0) {
      if (config.description)
        throw Error("pcm catalog description must be absent");
      // At 32 bits a sample, 48000 Hz in stereo gives 3072000. The product is taken in 64 bits so
      // that large rates do not wrap; an absent bitrate is accepted.
      const std::uint64_t bitrate = std::uint64_t{config.sample_rate} * config.channels * 32;
      if (config.bitrate && *config.bitrate != bitrate)
        throw Error("pcm catalog bitrate must be " + std::to_string(bitrate) + " bits per second");
    }
    return platform::audio::make_pcm_decoder(config.sample_rate, config.channels);
  }
  throw Error("unsupported audio codec " + config.codec);
}

}  // namespace vellora::voice
