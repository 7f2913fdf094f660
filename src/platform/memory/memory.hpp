#pragma once
// Freed memory that the allocator keeps instead of giving it back to the system. A live session
// runs many short-lived threads (reading workers, capture, encoding), and each allocates in an
// arena of its own; without these settings the arenas keep tens of MiB each once the session has
// freed everything, and every session leaves more of them behind.

namespace vellora::platform::memory {

// Called once at start-up, before the threads start: freed memory at the top of an arena goes back
// to the system beyond a small fixed amount, and large blocks are mapped on their own, so that
// freeing one gives it back at once.
void keep_little_free_memory();

// Gives back the free pages inside every arena; for when a large amount was just freed (the end
// of a live session). Takes a few milliseconds.
void release_free_memory();

}  // namespace vellora::platform::memory
