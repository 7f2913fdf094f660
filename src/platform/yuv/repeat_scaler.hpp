#pragma once
// Scales a screen's pictures, one after another, to a rendition's size. A screen mostly changes a
// few rows at a time (a line typed, a terminal's new line), so at 3:2 (1080p to 720p, 1440p to
// 960p) the picture is scaled in bands of six rows with the area filter, and a band equal to the
// previous picture's keeps the rows scaled from it. At any other ratio every picture is scaled
// whole (scale_i420).
#include <cstdint>
#include <memory>
#include <vector>

#include "base/change_ledger.hpp"
#include "platform/yuv/yuv.hpp"

namespace vellora::platform::yuv {

using SharedI420 = std::shared_ptr<const std::vector<uint8_t>>;

class RepeatScaler {
 public:
  // Pictures are scaled to `width` x `height`.
  RepeatScaler(uint32_t width, uint32_t height);

  // `source` (an I420 picture of `width` x `height`) at the scaler's size. The result is never
  // written again while anyone holds it: a later picture is scaled into the result before it (its
  // stale bands brought up to date) when that one is let go, or else into a new copy. Throws
  // vellora::Error for an empty size.
  SharedI420 scale(SharedI420 source, uint32_t width, uint32_t height);

 private:
  using Buffer = std::shared_ptr<std::vector<uint8_t>>;

  bool in_bands(uint32_t width, uint32_t height) const;
  // Which buffer the next picture goes into, and the picture it was last brought up to.
  Buffer& writable(uint64_t& brought_up_to);

  uint32_t width_;
  uint32_t height_;
  // The previous picture given, counted from 1 since the size last changed.
  SharedI420 source_;
  uint32_t source_width_ = 0;
  uint32_t source_height_ = 0;
  uint64_t picture_ = 0;
  // The last result and the one before (kept to be written over once it is let go), with the
  // picture each was brought up to; a fresh buffer counts as brought up to none (0).
  Buffer scaled_;
  uint64_t scaled_at_ = 0;
  Buffer spare_;
  uint64_t spare_at_ = 0;
  // Per band, the picture whose scaling last changed it: a buffer brought up to an earlier
  // picture holds that band stale.
  ChangeLedger bands_;
};

}  // namespace vellora::platform::yuv
