#pragma once
// Buffers of captured pictures handed back to the capture thread once the live stream and its
// encoders let go of them. The capture then brings a buffer it gets back up to date by copying
// only the rows changed since the picture it holds, instead of copying each picture whole into a
// buffer of its own.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "capture/frame.hpp"

namespace vellora::capture {

class FrameReturns {
 public:
  struct Returned {
    std::vector<uint8_t> pixels;
    uint64_t picture = 0;  // the capture's count of the picture the pixels hold
  };

  // From any thread: a buffer let go that still holds the capture's picture `picture`. Only the
  // newest few are kept, which bounds what a stream that lets go of many at once costs.
  void give_back(std::vector<uint8_t> pixels, uint64_t picture);
  // From the capture thread: the newest buffer given back of `size` bytes, if any.
  std::optional<Returned> take(std::size_t size);

 private:
  static constexpr std::size_t kKept = 2;
  std::mutex mutex_;
  std::vector<Returned> kept_;
};

// `frame` shared; once the last holder lets go, its buffer goes back to `returns` when it is the
// capture's own picture as it was sent: tagged with the picture it holds, and still the very
// buffer that arrived at `arrived` (a step that painted over a picture writes a buffer of its
// own). Without `returns`, simply shared.
std::shared_ptr<const CapturedFrame> share_returning(CapturedFrame frame, const uint8_t* arrived,
                                                     std::shared_ptr<FrameReturns> returns);

}  // namespace vellora::capture
