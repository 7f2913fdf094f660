#pragma once
// Freed memory that the allocator keeps instead of giving it back to the system. A live session
// runs many short-lived threads (reading workers, capture, encoding), and each allocates in an
// arena of its own; without a bound on their number every session leaves more arenas behind, each
// keeping tens of MiB that the session has freed.

namespace vellora::platform::memory {

// Called once at start-up, before the threads start: the threads share a small fixed number of
// arenas, so that freed memory stays where the next session allocates again.
void keep_little_free_memory();

// Gives back the free pages inside every arena; for when a large amount was just freed (the end
// of a live session). Takes a few milliseconds.
void release_free_memory();

}  // namespace vellora::platform::memory
