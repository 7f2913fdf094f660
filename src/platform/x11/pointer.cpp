#include <X11/Xlib.h>

#include "platform/x11/pointer.hpp"

#include "base/async/affinity.hpp"
#include "platform/x11/connection.hpp"

namespace vellora::platform::x11 {
namespace {

using pointer::Point;
using pointer::PointerReader;

class X11PointerReader final : public PointerReader {
 public:
  explicit X11PointerReader(DisplayPtr display) : display_(std::move(display)) {}

  std::optional<Point> position() override {
    thread_.check("an X pointer reader");
    Window root_return = 0;
    Window child = 0;
    int root_x = 0;
    int root_y = 0;
    int win_x = 0;
    int win_y = 0;
    unsigned int mask = 0;
    // On another screen of the display the answer is false; the position is then not ours.
    if (!XQueryPointer(display_.get(), DefaultRootWindow(display_.get()), &root_return, &child,
                       &root_x, &root_y, &win_x, &win_y, &mask)) {
      return std::nullopt;
    }
    return Point{static_cast<double>(root_x), static_cast<double>(root_y)};
  }

 private:
  DisplayPtr display_;
  // The connection belongs to the thread that reads the pointer.
  async::ThreadAffinity thread_;
};

}  // namespace

std::unique_ptr<pointer::PointerReader> open_pointer_reader() {
  return std::make_unique<X11PointerReader>(connect());
}

}  // namespace vellora::platform::x11
