#pragma once
// Where the pointer is on the desktop, read on the caller's own connection to the display server
// (a connection belongs to one thread, so each reader is used from one thread only).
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

// A reader on its own connection to $DISPLAY. Throws vellora::Error "couldn't open the X display".
std::unique_ptr<PointerReader> open_pointer_reader();

}  // namespace vellora::platform::pointer
