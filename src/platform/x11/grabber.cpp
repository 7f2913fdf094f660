/*
 * Copies a fixed-size rectangle of the root window into client memory. The constructor settles the
 * path for the object's lifetime: either every buffer is a shared-memory segment attached on both
 * sides, or shared_ is empty and plain_ holds ordinary buffers. grab() picks its path by that
 * emptiness and takes the buffers in turn.
 */
#include "platform/x11/grabber.hpp"

#include <fmt/format.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>

#include "base/error.hpp"
#include "platform/x11/connection.hpp"

namespace vellora::platform::x11 {

Grabber::Grabber(Display* display, uint32_t width, uint32_t height, int buffers)
    : display_(display), width_(width), height_(height) {
  const int screen = DefaultScreen(display_);
  if (XShmQueryExtension(display_)) {
    try {
      // Each image keeps a pointer to its segment record, so the records must never move.
      shared_.reserve(static_cast<size_t>(buffers));
      for (int i = 0; i < buffers; ++i) {
        Shared& s = shared_.emplace_back();
        s.image = XShmCreateImage(display_, DefaultVisual(display_, screen),
                                  static_cast<unsigned>(DefaultDepth(display_, screen)), ZPixmap,
                                  nullptr, &s.segment, width_, height_);
        if (s.image == nullptr) {
          throw Error("XShmCreateImage failed");
        }
        // One check is enough, as all images are made from the same visual and depth. release()
        // empties shared_, and that is how the outer handler tells a wrong format from refused
        // shared memory; the destructor wouldn't run after a throw from here.
        if (i == 0) {
          try {
            require_bgrx(s.image);
          } catch (const Error&) {
            release();
            throw;
          }
        }
        // Uses the image's own line length, which may include padding beyond width * 4.
        const size_t bytes = static_cast<size_t>(s.image->bytes_per_line) * height_;
        s.segment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (s.segment.shmid < 0) {
          throw Error("shmget failed");
        }
        void* address = shmat(s.segment.shmid, nullptr, 0);
        // The segment goes away with its last attachment, whatever happens to this process.
        shmctl(s.segment.shmid, IPC_RMID, nullptr);
        if (address == reinterpret_cast<void*>(-1)) {
          throw Error("shmat failed");
        }
        // Set only after shmat succeeded, so release() never passes the failure value to shmdt.
        s.segment.shmaddr = s.image->data = static_cast<char*>(address);
        s.segment.readOnly = False;
        ErrorTrap trap(display_);
        XShmAttach(display_, &s.segment);
        // XShmAttach only queues a request; a refusal shows up once the trap has synced.
        if (trap.finish() != 0) {
          throw Error("XShmAttach failed");
        }
        s.attached = true;
      }
      return;
    } catch (const Error&) {
      if (shared_.empty()) {
        throw;  // the pixel format, which the socket would give alike
      }
      // Remote servers and some sandboxes refuse shared memory: the socket still works.
      release();
    }
  }
  plain_.resize(static_cast<size_t>(buffers < 1 ? 1 : buffers));
}

Grabber::~Grabber() {
  release();
}

// Also cleans up a half-built set, so each step checks what its record got to.
void Grabber::release() {
  for (Shared& s : shared_) {
    if (s.attached) {
      XShmDetach(display_, &s.segment);
    }
    if (s.image != nullptr) {
      // The pixels belong to the segment, not the heap: XDestroyImage must not free them, and
      // shmdt unmaps them below.
      s.image->data = nullptr;
      XDestroyImage(s.image);
    }
    if (s.segment.shmaddr != nullptr) {
      shmdt(s.segment.shmaddr);
    }
  }
  if (!shared_.empty()) {
    // Makes sure the server has handled the queued detaches before going on.
    XSync(display_, False);
  }
  shared_.clear();
}

// The returned pointer stays owned by the Grabber and is overwritten when its buffer comes round
// again: with two buffers, the third call reuses the first. A failed grab uses up its turn too.
GrabbedPixels Grabber::grab(int32_t x, int32_t y) {
  const Window root = DefaultRootWindow(display_);
  if (!shared_.empty()) {
    Shared& s = shared_[next_];
    next_ = (next_ + 1) % shared_.size();
    ErrorTrap trap(display_);
    const Bool ok = XShmGetImage(display_, root, s.image, x, y, AllPlanes);
    const int error = trap.finish();
    if (!ok || error != 0) {
      throw Error(fmt::format("XShmGetImage failed: {}", error_name(display_, error)));
    }
    return {reinterpret_cast<uint8_t*>(s.image->data),
            static_cast<uint32_t>(s.image->bytes_per_line)};
  }
  std::vector<uint8_t>& buffer = plain_[next_];
  next_ = (next_ + 1) % plain_.size();
  ErrorTrap trap(display_);
  XImage* image = XGetImage(display_, root, x, y, width_, height_, AllPlanes, ZPixmap);
  const int error = trap.finish();
  if (image == nullptr) {
    throw Error(fmt::format("XGetImage failed: {}", error_name(display_, error)));
  }
  try {
    require_bgrx(image);
  } catch (...) {
    XDestroyImage(image);
    throw;
  }
  // Rows are stored without the padding the server may add: at width 1920 the stride is 7680
  // bytes, whatever bytes_per_line says.
  const size_t row = static_cast<size_t>(width_) * 4;
  buffer.resize(row * height_);
  for (uint32_t r = 0; r < height_; ++r) {
    std::memcpy(buffer.data() + r * row,
                image->data + static_cast<size_t>(r) * static_cast<size_t>(image->bytes_per_line),
                row);
  }
  XDestroyImage(image);
  return {buffer.data(), static_cast<uint32_t>(row)};
}

}  // namespace vellora::platform::x11
