#include <malloc.h>

#include "platform/memory/memory.hpp"

namespace vellora::platform::memory {

namespace {

// Enough arenas that the stream's busy threads (capture, encoders, reading workers) rarely wait on
// each other's allocations, few enough that what they keep stays bounded.
constexpr int kArenas = 4;
// Free memory at the top of an arena beyond this goes back to the system as it is freed.
constexpr int kTrimAbove = 1 << 20;
// Blocks up to this size come from the arenas rather than a mapping of their own: a 4K screen's
// picture as captured (just under 32 MiB) is the largest block a session allocates again and
// again.
constexpr int kMapAbove = 32 << 20;

}  // namespace

void keep_little_free_memory() {
  // glibc gives each thread that allocates while others hold its arena a new arena, up to eight a
  // processor, and an arena outlives its thread. A live session runs many short-lived threads, so
  // each session used to land in arenas the last one had not used and leave their freed memory
  // behind. A small fixed number of arenas is reused session after session, and the trim at the
  // end of a session gives their free pages back, but only those inside an arena: glibc's trim
  // leaves the free memory at the top of every arena but the first alone. With glibc's adaptive
  // thresholds that top keeps up to twice the largest block freed so far (a display's copy for a
  // preview, a screen's picture), so what a stopped session left depended on which blocks the
  // last threads happened to free. Large blocks such as a screen's pictures come from the arenas
  // (mapping each picture on its own costs page faults every frame), and the arenas keep little
  // free memory at their top.
  mallopt(M_ARENA_MAX, kArenas);
  mallopt(M_MMAP_THRESHOLD, kMapAbove);
  mallopt(M_TRIM_THRESHOLD, kTrimAbove);
}

void release_free_memory() {
  malloc_trim(0);
}

}  // namespace vellora::platform::memory
