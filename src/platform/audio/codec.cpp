/*
 * Codes voice samples into Opus packets and turns received packets, Opus or raw float, back into
 * samples. The encoder and the Opus decoder each own one libopus state that carries over from
 * packet to packet, so one object serves one stream, fed in order. The make functions check rate
 * and channels before they build a decoder, and a libopus failure leaves as an Error with the
 * library's own text.
 */
#include "platform/audio/codec.hpp"

#include <opus/opus.h>

#include <cstring>

#include "base/error.hpp"

namespace vellora::platform::audio {

namespace {

// Writes the lowest byte first, whatever the host's byte order: 48000 (0xBB80) in 4 bytes goes out
// as 80 BB 00 00. Bits beyond the given byte count are dropped.
void put_le(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

class OpusVoiceDecoder : public Decoder {
 public:
  OpusVoiceDecoder(std::uint32_t rate, std::uint32_t channels) : rate_(rate), channels_(channels) {
    int code = 0;
    decoder_ =
        opus_decoder_create(static_cast<opus_int32>(rate), static_cast<int>(channels), &code);
    if (!decoder_)
      throw Error(std::string("couldn't start the opus decoder: ") + opus_strerror(code));
    // The longest frame Opus knows is 120 ms.
    buffer_.resize(rate / 1000 * 120 * channels);
  }
  ~OpusVoiceDecoder() override { opus_decoder_destroy(decoder_); }
  std::uint32_t rate() const override { return rate_; }
  std::uint32_t channels() const override { return channels_; }
  std::vector<float> decode(ByteView frame) override {
    // libopus counts samples per channel, both in the capacity it is given and in its result,
    // hence the division here and the multiplication below. A 20 ms stereo packet at 48 kHz
    // returns 960, and 1920 floats are handed out.
    const int frames =
        opus_decode_float(decoder_, frame.data(), static_cast<opus_int32>(frame.size()),
                          buffer_.data(), static_cast<int>(buffer_.size() / channels_), 0);
    if (frames < 0)
      throw Error(std::string("couldn't decode a voice frame: ") + opus_strerror(frames));
    return std::vector<float>(buffer_.begin(), buffer_.begin() + frames * channels_);
  }

 private:
  std::uint32_t rate_;
  std::uint32_t channels_;
  OpusDecoder* decoder_ = nullptr;
  // Scratch sized once for the longest frame: 48 × 120 × 2 = 11520 floats at 48 kHz stereo. The
  // next packet overwrites it, so decode returns a copy.
  std::vector<float> buffer_;
};

// Keeps nothing between frames; rate and channels are reported but not applied to the bytes.
class PcmDecoder : public Decoder {
 public:
  PcmDecoder(std::uint32_t rate, std::uint32_t channels) : rate_(rate), channels_(channels) {}
  std::uint32_t rate() const override { return rate_; }
  std::uint32_t channels() const override { return channels_; }
  std::vector<float> decode(ByteView frame) override {
    // Only whole floats count: a 10-byte frame gives two samples and its last 2 bytes are dropped.
    // The memcpy spares the frame any alignment demand.
    std::vector<float> samples(frame.size() / sizeof(float));
    std::memcpy(samples.data(), frame.data(), samples.size() * sizeof(float));
    return samples;
  }

 private:
  std::uint32_t rate_;
  std::uint32_t channels_;
};

}  // namespace

std::string opus_head(std::uint32_t input_rate, std::uint32_t channels, std::uint16_t pre_skip) {
  std::string head = "OpusHead";
  head.push_back(1);  // version
  head.push_back(static_cast<char>(channels));
  put_le(head, pre_skip, 2);
  put_le(head, input_rate, 4);
  put_le(head, 0, 2);  // output gain
  head.push_back(0);   // mapping family: mono or stereo
  return head;
}

VoiceEncoder::VoiceEncoder(EncoderSettings settings) {
  int code = 0;
  encoder_ = opus_encoder_create(static_cast<opus_int32>(settings.rate),
                                 static_cast<int>(settings.channels), OPUS_APPLICATION_VOIP, &code);
  if (!encoder_)
    throw Error(std::string("couldn't start the opus encoder: ") + opus_strerror(code));
  opus_encoder_ctl(encoder_, OPUS_SET_BITRATE(static_cast<opus_int32>(settings.bitrate)));
  opus_encoder_ctl(encoder_, OPUS_SET_INBAND_FEC(settings.fec ? 1 : 0));
  // In-band correction only codes what the expected loss asks for.
  opus_encoder_ctl(encoder_, OPUS_SET_PACKET_LOSS_PERC(settings.fec ? 10 : 0));
  opus_encoder_ctl(encoder_, OPUS_SET_DTX(settings.dtx ? 1 : 0));
  // The delay depends on the rate and the application mode, so it is asked of the finished
  // encoder. It is a few hundred samples at 48 kHz, which fits 16 bits.
  opus_int32 lookahead = 0;
  opus_encoder_ctl(encoder_, OPUS_GET_LOOKAHEAD(&lookahead));
  lookahead_ = static_cast<std::uint16_t>(lookahead);
}

VoiceEncoder::~VoiceEncoder() {
  opus_encoder_destroy(encoder_);
}

Bytes VoiceEncoder::encode(const float* samples, std::size_t frames) {
  // 1500 bytes is the most one packet may take; the buffer is then cut to the size really used.
  // Errors are negative, so they are tested before the cast to an unsigned size.
  Bytes out(1500);
  const int size = opus_encode_float(encoder_, samples, static_cast<int>(frames), out.data(),
                                     static_cast<opus_int32>(out.size()));
  if (size < 0)
    throw Error(std::string("couldn't code the voice: ") + opus_strerror(size));
  out.resize(static_cast<std::size_t>(size));
  return out;
}

// The decoder's buffer size leans on this check: each accepted rate divides by 1000 without a
// remainder.
std::unique_ptr<Decoder> make_opus_decoder(std::uint32_t rate, std::uint32_t channels) {
  switch (rate) {
    case 8000:
    case 12000:
    case 16000:
    case 24000:
    case 48000:
      break;
    default:
      throw Error("opus only supports 8/12/16/24/48 kHz (got " + std::to_string(rate) + ")");
  }
  if (channels < 1 || channels > 2)
    throw Error("opus only supports 1 or 2 channels (got " + std::to_string(channels) + ")");
  return std::make_unique<OpusVoiceDecoder>(rate, channels);
}

std::unique_ptr<Decoder> make_pcm_decoder(std::uint32_t rate, std::uint32_t channels) {
  if (rate == 0)
    throw Error("pcm sample rate must be greater than zero");
  if (channels == 0)
    throw Error("pcm channel count must be greater than zero");
  return std::make_unique<PcmDecoder>(rate, channels);
}

}  // namespace vellora::platform::audio
