#pragma once
// The desktop that the screens of one stream show together. A person reads a line across two
// monitors, or one running past the edge of a monitor that shows part of a larger X screen, as
// one line: each screen's stage reads a line that reaches its display's edge with what lies
// beyond (a strip of the X screen), and the boxes that reading finds beyond its own display go,
// in desktop pixels, to the stages of the other displays they lie on.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/rect.hpp"

namespace vellora::redact {

// A picture of part of the X screen, I420 (stride = width), with where it lies in desktop pixels.
struct DesktopStrip {
  std::shared_ptr<const std::vector<uint8_t>> pixels;
  PhysicalRect area;
};

// A picture of the part of `area` that lies on the X screen, its size even, as the screen shows it
// now; none when no part does or it cannot be taken. Called on the stage's own thread.
using GrabDesktop = std::function<std::optional<DesktopStrip>(const PhysicalRect& area)>;

// Boxes in desktop pixels, handed from the screen whose reading found them to every other screen
// whose display they reach. Any thread.
class DesktopBoxes {
 public:
  // Where screen `screen` lies; boxes found from then on that reach it are kept for it.
  void place(uint64_t screen, const PhysicalRect& display);
  // The screen is gone: nothing more is kept for it.
  void leave(uint64_t screen);
  // A box found by screen `from`.
  void post(uint64_t from, const PhysicalRect& box);
  // The boxes kept for `screen` since its last call, in desktop pixels.
  std::vector<PhysicalRect> take(uint64_t screen);

 private:
  struct Place {
    PhysicalRect display;
    std::vector<PhysicalRect> waiting;
  };
  std::mutex mutex_;
  std::map<uint64_t, Place> screens_;
};

// What one screen's stage knows of the desktop.
struct DesktopLink {
  // The screen's number within the stream.
  uint64_t id = 0;
  // The display's rectangle on the X screen, and the X screen's.
  PhysicalRect display;
  PhysicalRect screen;
  // Empty: nothing beyond the display can be read.
  GrabDesktop grab;
  std::shared_ptr<DesktopBoxes> boxes;
};

}  // namespace vellora::redact
