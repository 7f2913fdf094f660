#pragma once
// H.264 encoders of the video pipeline behind one seam; the program picks the implementation
// (h264_encoders.hpp) where it is put together. An encoder is used from one thread at a time (the
// rendition's codec thread).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/colour.hpp"

namespace vellora::platform::encoder {

struct Settings {
  uint32_t width = 0;  // even
  uint32_t height = 0;
  uint64_t bitrate = 0;  // bits per second
  uint32_t frame_rate = 60;
  uint32_t keyframe_interval = 120;  // pictures between keyframes
  ColourSpace colour = ColourSpace::bt709;
};

// One I420 picture in one buffer: Y (width x height), then U and V ((width/2) x (height/2)),
// rows packed. Its size must be the encoder's.
struct Picture {
  const uint8_t* i420 = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t timestamp_us = 0;
  // What keeps the bytes, which nobody writes any more: an encoder that needs them after encode()
  // returns may hold a copy of it instead of copying them. Without one the bytes are good for
  // the call only.
  std::shared_ptr<const void> owner;
};

// One access unit in Annex B form. A keyframe carries the sequence and picture parameter sets in
// front of its IDR slice, so that a viewer can start on it.
struct EncodedFrame {
  std::vector<uint8_t> data;
  uint64_t timestamp_us = 0;
  bool keyframe = false;
};

class Encoder {
 public:
  virtual ~Encoder() = default;
  // Names the encoder in errors ("OpenH264", "VA-API H.264").
  virtual const std::string& name() const = 0;
  // Makes the next picture a keyframe.
  virtual void start() = 0;
  // The frames for this picture (none when the encoder skipped it to hold the bitrate). Throws
  // vellora::Error.
  virtual std::vector<EncodedFrame> encode(const Picture& picture) = 0;
  // Throws vellora::Error when the encoder refuses the rate.
  virtual void set_bitrate(uint64_t bits_per_second) = 0;
  // The frames the encoder still holds.
  virtual std::vector<EncodedFrame> drain() = 0;
};

// Opens an encoder on the calling thread. Throws vellora::Error when none can encode at these
// settings.
using OpenEncoder = std::function<std::unique_ptr<Encoder>(const Settings& settings)>;

}  // namespace vellora::platform::encoder
