#pragma once
// What this process's calibrations found: the captures (by adapter and size) where the processor
// converted fastest. A later capture of the same kind converts on the processor at once, without
// setting up GPU converters again only to drop them: on a software renderer each set-up compiles
// shaders and takes memory that a stopped session would leave behind in the allocator.
#include <compare>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

namespace vellora::gpu {

struct CaptureKind {
  std::string adapter;
  int32_t item_width = 0;
  int32_t item_height = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  auto operator<=>(const CaptureKind&) const = default;
};

// Shared by the capture threads: every method may be called from any thread.
class CalibrationMemory {
 public:
  void processor_won(const CaptureKind& kind);
  bool processor_won_before(const CaptureKind& kind) const;

 private:
  mutable std::mutex mutex_;
  std::set<CaptureKind> processor_won_;
};

}  // namespace vellora::gpu
