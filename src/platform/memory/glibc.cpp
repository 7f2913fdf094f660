#include <malloc.h>

#include "platform/memory/memory.hpp"

namespace vellora::platform::memory {

namespace {

// Left free at the top of an arena before it shrinks.
constexpr int kTrimThreshold = 1 << 20;
// Blocks from this size on get their own mapping: glibc's default, fixed here because setting the
// trim threshold alone ends the raising of both (see keep_little_free_memory).
constexpr int kMmapThreshold = 128 << 10;

}  // namespace

void keep_little_free_memory() {
  // By default glibc raises both thresholds whenever a large mapped block is freed, up to 32 MiB
  // and 64 MiB: a screen's pictures are such blocks, so after the first ones every arena keeps
  // whatever was freed at its top, and a thread's arena outlives the thread. Fixed thresholds
  // keep that to 1 MiB an arena; a picture's buffer is mapped and unmapped with it instead.
  mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
  mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
}

void release_free_memory() {
  malloc_trim(0);
}

}  // namespace vellora::platform::memory
