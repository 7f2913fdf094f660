#pragma once
// The capture thread's side of handing pictures out. It keeps the last picture it converted, to
// convert the next one over it, so each picture goes out as a copy. The copy is written over a
// buffer the stream gave back where there is one; only the rows changed since the picture that
// buffer holds are then copied.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/change_ledger.hpp"
#include "capture/frame.hpp"
#include "capture/frame_returns.hpp"
#include "gpu/changed_rows.hpp"

namespace vellora::wgc {

class OutgoingFrames {
 public:
  explicit OutgoingFrames(std::shared_ptr<capture::FrameReturns> returns)
      : returns_(std::move(returns)) {}

  // `frame` holds a newly converted picture, tagged here with its count. It was converted over
  // the picture before, which it differs from only in the rows of `changed`; or whole (null), so
  // that any row may differ.
  void converted(capture::CapturedFrame& frame, const std::vector<gpu::RowSpan>* changed);

  // A copy of `last`, the picture converted last, to send.
  capture::CapturedFrame copy_of(const capture::CapturedFrame& last);

 private:
  std::shared_ptr<capture::FrameReturns> returns_;
  uint64_t picture_ = 0;
  // For each pair of luma rows (which share one chroma row), the last picture that changed it.
  ChangeLedger row_pairs_;
};

}  // namespace vellora::wgc
