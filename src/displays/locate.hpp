#pragma once
// Where a streamed display lies on the desktop, for the pointer track and the pointer sheet.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/rect.hpp"
#include "displays/display_info.hpp"

namespace vellora::displays {

// A monitor as the window shell sees it.
struct ShellMonitor {
  std::optional<std::string> name;  // its device name, when the shell knows it
  PhysicalRect rect;
};

// The window shell's view of the monitors. Either call may throw.
class ShellMonitors {
 public:
  virtual ~ShellMonitors() = default;
  virtual std::optional<ShellMonitor> primary() = 0;
  virtual std::vector<ShellMonitor> all() = 0;
};

// In desktop pixels, as fractions of a pixel are where the pointer is measured; x and y may be
// negative.
using DesktopRect = BasicRect<double>;

std::vector<ShellMonitor> monitors_of_size(const std::vector<ShellMonitor>& monitors,
                                           uint32_t width, uint32_t height);

// The display's rectangle, trying its device name, then (for the main-display record) the
// shell's primary monitor, then the shell's monitors by name, by a unique size match with
// width x height, and by a "display:{n}" id. Never throws: every failure is none.
std::optional<DesktopRect> locate_display(platform::desktop::Desktop& desktop, ShellMonitors& shell,
                                          const DisplayInfo& display, uint32_t width,
                                          uint32_t height);

}  // namespace vellora::displays
