#pragma once
// Freed memory that the allocator keeps instead of giving it back to the system. A live session
// runs many short-lived threads (reading workers, capture, encoding), and each allocates in an
// arena of its own; without a bound on their number every session leaves more arenas behind, each
// keeping tens of MiB that the session has freed.

namespace vellora::platform::memory {

// Called once at start-up, before the threads start: the threads share a small fixed number of
// arenas, so that freed memory stays where the next session allocates again.
void keep_little_free_memory();

// Called once at start-up: the process (and the web engine's processes it starts) is backed by
// ordinary pages only. The H.264 encoder library asks for huge pages for its picture buffers,
// which come from malloc: once it has freed them the advice stays on that stretch of the arenas,
// and the kernel then backs every 2 MiB of it that holds a single live allocation with a whole
// huge page. Session after session the arenas grew by such pages, which no trim gives back. The
// encoder loses a little address-translation reach.
void keep_pages_small();

// Gives back the free pages inside every arena; for when a large amount was just freed (the end
// of a live session). Takes a few milliseconds.
void release_free_memory();

}  // namespace vellora::platform::memory
