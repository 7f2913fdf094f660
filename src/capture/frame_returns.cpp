/*
 * Recycles picture buffers between the holders of shared frames and the capture. share_returning
 * gives a frame a deleter that passes its pixels to give_back; take hands them out again, newest
 * picture first, under the same mutex.
 */
#include "capture/frame_returns.hpp"

#include <algorithm>

namespace vellora::capture {

void FrameReturns::give_back(std::vector<uint8_t> pixels, uint64_t picture) {
  if (picture == 0 || pixels.empty()) {
    return;
  }
  std::lock_guard lock(mutex_);
  kept_.push_back({std::move(pixels), picture});
  // The lowest picture number goes, even if it was just added: with 7 and 8 kept, a late 5 is
  // dropped at once.
  if (kept_.size() > kKept) {
    const auto oldest =
        std::min_element(kept_.begin(), kept_.end(),
                         [](const auto& a, const auto& b) { return a.picture < b.picture; });
    kept_.erase(oldest);
  }
}

std::optional<FrameReturns::Returned> FrameReturns::take(std::size_t size) {
  std::lock_guard lock(mutex_);
  // Buffers of another size are freed here, not kept for a later call.
  std::erase_if(kept_, [size](const Returned& r) { return r.pixels.size() != size; });
  if (kept_.empty()) {
    return std::nullopt;
  }
  const auto newest =
      std::max_element(kept_.begin(), kept_.end(),
                       [](const auto& a, const auto& b) { return a.picture < b.picture; });
  Returned out = std::move(*newest);
  kept_.erase(newest);
  return out;
}

std::shared_ptr<const CapturedFrame> share_returning(CapturedFrame frame, const uint8_t* arrived,
                                                     std::shared_ptr<FrameReturns> returns) {
  if (!returns || frame.picture == 0 || frame.pixels.empty() || frame.pixels.data() != arrived) {
    return std::make_shared<const CapturedFrame>(std::move(frame));
  }
  // The deleter holds a share of `returns`, so the pool outlives the frames.
  return std::shared_ptr<const CapturedFrame>(
      new CapturedFrame(std::move(frame)), [returns = std::move(returns)](const CapturedFrame* f) {
        // The last holder is gone: nobody reads the pixels any more.
        auto* own = const_cast<CapturedFrame*>(f);
        returns->give_back(std::move(own->pixels), own->picture);
        delete own;
      });
}

}  // namespace vellora::capture
