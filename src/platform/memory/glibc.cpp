#include <malloc.h>

#include "platform/memory/memory.hpp"

namespace vellora::platform::memory {

namespace {

// glibc's own starting values, kept: free memory left at the top of an arena before it shrinks,
// and the size from which a block gets a mapping of its own.
constexpr int kTrimThreshold = 128 << 10;
constexpr int kMmapThreshold = 128 << 10;

}  // namespace

void keep_little_free_memory() {
  // By default glibc raises both thresholds whenever a large mapped block is freed, up to 32 MiB
  // and 64 MiB: a screen's pictures are such blocks, so after the first ones every arena keeps
  // whatever was freed at its top, and a thread's arena outlives the thread. Fixed thresholds
  // keep that to 128 KiB an arena; a picture's buffer is mapped and unmapped with it instead.
  mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
  mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
}

void release_free_memory() {
  malloc_trim(0);
}

}  // namespace vellora::platform::memory
