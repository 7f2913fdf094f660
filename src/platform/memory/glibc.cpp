#include <malloc.h>

#include "platform/memory/memory.hpp"

namespace vellora::platform::memory {

namespace {

// Enough arenas that the stream's busy threads (capture, encoders, reading workers) rarely wait on
// each other's allocations, few enough that what they keep stays bounded.
constexpr int kArenas = 4;

}  // namespace

void keep_little_free_memory() {
  // glibc gives each thread that allocates while others hold its arena a new arena, up to eight a
  // processor, and an arena outlives its thread. A live session runs many short-lived threads, so
  // each session used to land in arenas the last one had not used and leave their freed memory
  // behind. A small fixed number of arenas is reused session after session, and the trim at the
  // end of a session gives their free pages back. Large blocks such as a screen's pictures keep
  // glibc's adaptive thresholds: mapping each picture on its own costs page faults every frame.
  mallopt(M_ARENA_MAX, kArenas);
}

void release_free_memory() {
  malloc_trim(0);
}

}  // namespace vellora::platform::memory
