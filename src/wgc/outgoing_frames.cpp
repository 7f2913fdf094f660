/*
 * Numbers each converted picture and records for every pair of rows the number that last changed
 * it, so that a returned buffer holding an older picture needs only the pairs changed since. A
 * picture must go through converted() before copy_of(), which uses the ledger only when the
 * picture's number is the current one.
 */
#include "wgc/outgoing_frames.hpp"

#include <cstring>

namespace vellora::wgc {

void OutgoingFrames::converted(capture::CapturedFrame& frame,
                               const std::vector<gpu::RowSpan>* changed) {
  frame.picture = ++picture_;
  const std::size_t pairs = frame.height / 2;
  if (changed == nullptr || row_pairs_.size() != pairs) {
    row_pairs_.reset(pairs, picture_);
    return;
  }
  for (const gpu::RowSpan& rows : *changed) {
    row_pairs_.mark(rows.top / 2, rows.bottom / 2, picture_);
  }
}

capture::CapturedFrame OutgoingFrames::copy_of(const capture::CapturedFrame& last) {
  capture::CapturedFrame out;
  out.width = last.width;
  out.height = last.height;
  out.colour_space = last.colour_space;
  out.captured_at = last.captured_at;
  out.picture = last.picture;
  out.reading_colour = last.reading_colour;
  const std::size_t w = last.width;
  const std::size_t luma = w * last.height;
  const std::size_t size = last.pixels.size();
  std::optional<capture::FrameReturns::Returned> back;
  if (returns_ && last.picture == picture_ && size == luma * 3 / 2 &&
      row_pairs_.size() == last.height / 2) {
    back = returns_->take(size);
  }
  // A number above the current count can't be judged by the ledger, so such a buffer is dropped
  // for a full copy.
  if (!back || back->picture > picture_) {
    out.pixels = last.pixels;
    return out;
  }
  out.pixels = std::move(back->pixels);
  const std::size_t chroma_w = w / 2;
  const std::size_t chroma = chroma_w * (last.height / 2);
  const uint8_t* from = last.pixels.data();
  uint8_t* to = out.pixels.data();
  // At a width of 1920, pair 3 is 3840 luma bytes from offset 11520 and 960 bytes from offset 2880
  // in each chroma plane.
  row_pairs_.for_stale_runs(back->picture, [&](std::size_t first, std::size_t end) {
    std::memcpy(to + 2 * first * w, from + 2 * first * w, 2 * (end - first) * w);
    for (const std::size_t plane : {luma, luma + chroma}) {
      std::memcpy(to + plane + first * chroma_w, from + plane + first * chroma_w,
                  (end - first) * chroma_w);
    }
  });
  return out;
}

}  // namespace vellora::wgc
