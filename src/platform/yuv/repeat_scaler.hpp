#pragma once
// Scales a screen's pictures, one after another, to a rendition's size. A screen mostly changes a
// few rows at a time (a line typed, a terminal's new line), so at 3:2 (1080p to 720p, 1440p to
// 960p) the picture is scaled in bands of six rows with the area filter, and a band equal to the
// previous picture's keeps the rows scaled from it. At any other ratio every picture is scaled
// whole (scale_i420).
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/yuv/yuv.hpp"

namespace vellora::platform::yuv {

using SharedI420 = std::shared_ptr<const std::vector<uint8_t>>;

class RepeatScaler {
 public:
  // Pictures are scaled to `width` x `height`.
  RepeatScaler(uint32_t width, uint32_t height);

  // `source` (an I420 picture of `width` x `height`) at the scaler's size. The result is never
  // written again once given: a band scaled for a later picture goes into a copy while anyone
  // still holds it. Throws vellora::Error for an empty size.
  SharedI420 scale(SharedI420 source, uint32_t width, uint32_t height);

 private:
  bool in_bands(uint32_t width, uint32_t height) const;

  uint32_t width_;
  uint32_t height_;
  // The previous picture given and what it was scaled to.
  SharedI420 source_;
  uint32_t source_width_ = 0;
  uint32_t source_height_ = 0;
  std::shared_ptr<std::vector<uint8_t>> scaled_;
};

}  // namespace vellora::platform::yuv
