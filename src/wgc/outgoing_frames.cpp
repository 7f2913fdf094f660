#include "wgc/outgoing_frames.hpp"

#include <algorithm>
#include <cstring>

namespace vellora::wgc {

void OutgoingFrames::converted(capture::CapturedFrame& frame,
                               const std::vector<gpu::RowSpan>* changed) {
  frame.picture = ++picture_;
  const std::size_t pairs = frame.height / 2;
  if (changed == nullptr || changed_at_.size() != pairs) {
    changed_at_.assign(pairs, picture_);
    return;
  }
  for (const gpu::RowSpan& rows : *changed) {
    const std::size_t end = std::min<std::size_t>(pairs, rows.bottom / 2);
    for (std::size_t p = rows.top / 2; p < end; ++p) {
      changed_at_[p] = picture_;
    }
  }
}

capture::CapturedFrame OutgoingFrames::copy_of(const capture::CapturedFrame& last) {
  capture::CapturedFrame out;
  out.width = last.width;
  out.height = last.height;
  out.colour_space = last.colour_space;
  out.captured_at = last.captured_at;
  out.picture = last.picture;
  const std::size_t w = last.width;
  const std::size_t luma = w * last.height;
  const std::size_t size = last.pixels.size();
  std::optional<capture::FrameReturns::Returned> back;
  if (returns_ && last.picture == picture_ && size == luma * 3 / 2 &&
      changed_at_.size() == last.height / 2) {
    back = returns_->take(size);
  }
  if (!back || back->picture > picture_) {
    out.pixels = last.pixels;
    return out;
  }
  out.pixels = std::move(back->pixels);
  const std::size_t chroma_w = w / 2;
  const std::size_t chroma = chroma_w * (last.height / 2);
  const uint8_t* from = last.pixels.data();
  uint8_t* to = out.pixels.data();
  // Changed text comes in runs of rows: each run of stale pairs is copied at once.
  const std::size_t pairs = changed_at_.size();
  std::size_t p = 0;
  while (p < pairs) {
    if (changed_at_[p] <= back->picture) {
      ++p;
      continue;
    }
    std::size_t end = p + 1;
    while (end < pairs && changed_at_[end] > back->picture) {
      ++end;
    }
    std::memcpy(to + 2 * p * w, from + 2 * p * w, 2 * (end - p) * w);
    for (const std::size_t plane : {luma, luma + chroma}) {
      std::memcpy(to + plane + p * chroma_w, from + plane + p * chroma_w, (end - p) * chroma_w);
    }
    p = end;
  }
  return out;
}

}  // namespace vellora::wgc
