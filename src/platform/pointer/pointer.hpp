#pragma once
// Where the pointer is on the desktop, read on the caller's own connection to the display server
// (a connection belongs to one thread, so each reader is used from one thread only). The program
// picks the implementation (X11) where it is put together.
#include <functional>
#include <memory>
#include <optional>

namespace vellora::platform::pointer {

struct Point {
  double x = 0;  // physical desktop pixels
  double y = 0;
};

class PointerReader {
 public:
  virtual ~PointerReader() = default;
  // None when the position cannot be read now.
  virtual std::optional<Point> position() = 0;
};

// Opens a reader on the calling thread's own connection. Throws vellora::Error when the display
// server cannot be reached.
using OpenPointer = std::function<std::unique_ptr<PointerReader>()>;

}  // namespace vellora::platform::pointer
