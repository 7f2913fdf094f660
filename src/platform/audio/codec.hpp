#pragma once
// Opus coding of the sharer's voice, and the decoders of viewers' voices (Opus, or raw 32-bit
// float PCM).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/bytes.hpp"

struct OpusEncoder;
struct OpusDecoder;

namespace vellora::platform::audio {

// The Opus identification header ("OpusHead", RFC 7845) that describes a stream.
std::string opus_head(std::uint32_t input_rate, std::uint32_t channels, std::uint16_t pre_skip);

struct EncoderSettings {
  std::uint32_t rate = 48000;
  std::uint32_t channels = 1;
  std::uint32_t bitrate = 32000;
  bool fec = true;
  bool dtx = false;
};

class VoiceEncoder {
 public:
  explicit VoiceEncoder(EncoderSettings settings);
  VoiceEncoder(const VoiceEncoder&) = delete;
  VoiceEncoder& operator=(const VoiceEncoder&) = delete;
  ~VoiceEncoder();
  // Codes one frame of `samples` interleaved samples (2.5 to 60 ms).
  Bytes encode(const float* samples, std::size_t frames);
  std::uint16_t lookahead() const { return lookahead_; }

 private:
  OpusEncoder* encoder_ = nullptr;
  std::uint16_t lookahead_ = 0;
};

class Decoder {
 public:
  virtual ~Decoder() = default;
  virtual std::uint32_t rate() const = 0;
  virtual std::uint32_t channels() const = 0;
  // Interleaved float samples of one coded frame.
  virtual std::vector<float> decode(ByteView frame) = 0;
};

// Each throws vellora::Error with the reason the rate or channel count is refused.
std::unique_ptr<Decoder> make_opus_decoder(std::uint32_t rate, std::uint32_t channels);
std::unique_ptr<Decoder> make_pcm_decoder(std::uint32_t rate, std::uint32_t channels);

inline constexpr std::string_view kOpusCodec = "opus";
inline constexpr std::string_view kPcmCodec = "pcm-f32";

}  // namespace vellora::platform::audio
