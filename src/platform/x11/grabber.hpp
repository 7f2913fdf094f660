#pragma once
// Reads a rectangle of the root window into one of a few rotating buffers: through shared memory
// (MIT-SHM) where the server offers it, else through the socket.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace vellora::platform::x11 {

struct GrabbedPixels {
  uint8_t* bgra;
  uint32_t stride;
};

class Grabber {
 public:
  // Buffers of width x height; `buffers` pictures stay valid in turn. Throws vellora::Error.
  Grabber(Display* display, uint32_t width, uint32_t height, int buffers);
  ~Grabber();
  Grabber(const Grabber&) = delete;
  Grabber& operator=(const Grabber&) = delete;

  // The rectangle whose top-left corner is (x, y) on the root window. Throws vellora::Error.
  GrabbedPixels grab(int32_t x, int32_t y);

 private:
  struct Shared {
    XImage* image = nullptr;
    XShmSegmentInfo segment{};
    bool attached = false;
  };
  void release();

  Display* display_;
  uint32_t width_;
  uint32_t height_;
  std::vector<Shared> shared_;
  std::vector<std::vector<uint8_t>> plain_;
  size_t next_ = 0;
};

}  // namespace vellora::platform::x11
