#pragma once
// An Xlib connection of one thread, errors that are trapped instead of ending the process, and
// the RandR queries the desktop and the captures share.
#include <X11/Xlib.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11/x11_desktop.hpp"

namespace vellora::platform::x11 {

struct DisplayCloser {
  void operator()(Display* display) const;
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Opens $DISPLAY. Throws vellora::Error "couldn't open the X display".
DisplayPtr connect();

// Collects the X errors of the requests made between its creation and finish() on this thread's
// connection, instead of Xlib's default of ending the process.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  // Waits for the server to answer everything sent so far; the first error code, or 0.
  int finish();

 private:
  Display* display_;
};

// The text of an X error code, for error chains.
std::string error_name(Display* display, int code);

// The connected monitors (RandR 1.5), or the whole screen as one primary monitor named "screen"
// where the server has no monitor list.
std::vector<MonitorEntry> query_monitors(Display* display);
std::vector<OutputName> query_output_names(Display* display);

// Checks that pictures of the root window come as 32-bit BGRX, the only layout the converters
// read. Throws vellora::Error otherwise.
void require_bgrx(const XImage* image);

}  // namespace vellora::platform::x11
