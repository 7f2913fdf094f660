/*
 * Records and looks up capture kinds in an ordered set, holding the mutex throughout each call;
 * recording a kind twice changes nothing.
 */
#include "gpu/calibration_memory.hpp"

namespace vellora::gpu {

void CalibrationMemory::processor_won(const CaptureKind& kind) {
  std::lock_guard lock(mutex_);
  processor_won_.insert(kind);
}

bool CalibrationMemory::processor_won_before(const CaptureKind& kind) const {
  std::lock_guard lock(mutex_);
  return processor_won_.contains(kind);
}

}  // namespace vellora::gpu
