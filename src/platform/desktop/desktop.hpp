#pragma once
// The desktop as the capture code sees it: the monitors with their names, the primary monitor,
// a picture of a monitor for previews, and a running capture of one monitor. The program picks
// the implementation (X11) where it is put together and hands the opener down; tests stand in
// their own (fake.hpp) for what a virtual display cannot show, such as several monitors, a resize
// or an unplugged monitor.
//
// A desktop and its captures belong to the thread that opened them (a display connection is not
// shared between threads): each thread that needs the desktop opens its own.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/rect.hpp"

namespace vellora::platform::desktop {

// One monitor: its output name (the device name that the rest of the program keys displays by,
// such as "DP-1"), its rectangle on the desktop and its size in pixels.
struct MonitorEntry {
  std::string device;
  PhysicalRect rect;
  uint32_t width = 0;
  uint32_t height = 0;
  bool primary = false;
};

// One output driving a monitor, with the product name its EDID gives.
struct OutputName {
  std::string monitor;    // the device of the monitor it belongs to
  std::string product;    // from the EDID's name descriptor; empty when there is none
  bool internal = false;  // a panel built into the machine (eDP, LVDS, DSI)
};

// A tightly packed BGRA picture (stride = width * 4), blue in the lowest byte.
struct Picture {
  std::vector<uint8_t> bgra;
  uint32_t width = 0;
  uint32_t height = 0;
};

// A picture taken by a running capture. `bgra` is null when the monitor's size differs from the
// size at open: the caller must end the capture then, and nothing was read.
struct GrabbedFrame {
  const uint8_t* bgra = nullptr;
  uint32_t stride = 0;
  int32_t width = 0;  // the monitor's current size
  int32_t height = 0;
  std::chrono::steady_clock::time_point taken_at;
  // Where this picture may differ from the last picture an earlier call gave, in the picture's
  // own pixels; none when the capture cannot tell (the first picture among them), which stands
  // for the whole picture.
  std::optional<std::vector<PhysicalRect>> changed;
};

class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;
  // The monitor's size when the capture was opened.
  virtual int32_t width() const = 0;
  virtual int32_t height() const = 0;
  // True once the monitor is no longer connected.
  virtual bool closed() = 0;
  // A new picture, with the pointer drawn in, when the monitor's content or the pointer changed
  // since the last call (the first call always gives one); none otherwise. The picture stays
  // valid until the next call. Throws vellora::Error when the picture cannot be taken.
  virtual std::optional<GrabbedFrame> next_frame() = 0;
};

class Desktop {
 public:
  virtual ~Desktop() = default;
  // The connected monitors in the display server's order. Throws vellora::Error.
  virtual std::vector<MonitorEntry> monitors() = 0;
  // The outputs of the connected monitors with their product names. Throws vellora::Error.
  virtual std::vector<OutputName> output_names() = 0;
  // The device of the primary monitor; none when there is none.
  virtual std::optional<std::string> primary_monitor() = 0;
  // A plain picture of the monitor's rectangle, as the screen shows it now.
  virtual Picture grab(const MonitorEntry& monitor) = 0;
  // The whole screen the monitors show parts of (an X screen), in desktop pixels. Throws
  // vellora::Error.
  virtual PhysicalRect screen_area() = 0;
  // A plain picture of the part of `area` that lies on the screen, and where that part lies;
  // an empty picture when none does. Throws vellora::Error.
  virtual Picture grab_area(const PhysicalRect& area, PhysicalRect& taken) = 0;
  // Starts capturing one monitor. The capture owns its own connection to the display server.
  virtual std::unique_ptr<ScreenCapture> open_capture(const MonitorEntry& monitor) = 0;
};

// Opens the desktop on the calling thread. Throws vellora::Error when the display server cannot
// be reached.
using OpenDesktop = std::function<std::unique_ptr<Desktop>()>;

}  // namespace vellora::platform::desktop
