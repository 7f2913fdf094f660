/*
 * Serves the desktop interface from a single X connection that the object opens when it is built.
 * Monitors and output names are queried afresh on each call, so a changed layout shows at the next
 * one. Both grabbing methods end in grab: an area is first cut to the screen and then handed on as
 * a made-up monitor. The connection must stay on one thread, which is checked before it is used.
 */
#include <X11/Xlib.h>

#include <fmt/format.h>

#include <cstring>

#include "base/async/affinity.hpp"
#include "base/error.hpp"
#include "platform/x11/capture.hpp"
#include "platform/x11/connection.hpp"
#include "platform/x11/grabber.hpp"
#include "platform/x11/x11_desktop.hpp"

namespace vellora::platform::x11 {
namespace {

class X11Desktop final : public Desktop {
 public:
  X11Desktop() : display_(connect()) {}

  std::vector<MonitorEntry> monitors() override {
    thread_.check(kWhat);
    return query_monitors(display_.get());
  }

  std::vector<OutputName> output_names() override {
    thread_.check(kWhat);
    return query_output_names(display_.get());
  }

  std::optional<std::string> primary_monitor() override {
    thread_.check(kWhat);
    const auto all = query_monitors(display_.get());
    for (const auto& m : all) {
      if (m.primary) {
        return m.device;
      }
    }
    // Without a primary set, the monitor at the desktop's origin plays its part.
    for (const auto& m : all) {
      if (contains(m.rect, 0, 0)) {
        return m.device;
      }
    }
    return std::nullopt;
  }

  Picture grab(const MonitorEntry& monitor) override {
    thread_.check(kWhat);
    const int64_t w = monitor.rect.w;
    const int64_t h = monitor.rect.h;
    // Tested while still signed: a negative size cast to uint32_t would become a huge one.
    if (w < 1 || h < 1) {
      throw Error(fmt::format("{} has no area", monitor.device));
    }
    Grabber grabber(display_.get(), static_cast<uint32_t>(w), static_cast<uint32_t>(h), 1);
    const GrabbedPixels pixels = grabber.grab(monitor.rect.x, monitor.rect.y);
    Picture picture;
    picture.width = static_cast<uint32_t>(w);
    picture.height = static_cast<uint32_t>(h);
    const size_t row = picture.width * size_t{4};
    picture.bgra.resize(row * picture.height);
    // The grabber's rows lie stride bytes apart, while the picture's are packed at 4 bytes a pixel
    // (1366 wide gives 5464), so each row is copied on its own.
    for (uint32_t r = 0; r < picture.height; ++r) {
      std::memcpy(picture.bgra.data() + r * row, pixels.bgra + size_t{r} * pixels.stride, row);
    }
    return picture;
  }

  PhysicalRect screen_area() override {
    thread_.check(kWhat);
    Display* d = display_.get();
    return PhysicalRect{0, 0, DisplayWidth(d, DefaultScreen(d)),
                        DisplayHeight(d, DefaultScreen(d))};
  }

  Picture grab_area(const PhysicalRect& area, PhysicalRect& taken) override {
    // The thread check happens inside screen_area. `taken` is set even when nothing overlaps, so
    // the caller can tell an empty result by its rectangle.
    taken = intersection(area, screen_area());
    if (taken.empty()) {
      return {};
    }
    return grab(MonitorEntry{"the screen", taken, static_cast<uint32_t>(taken.w),
                             static_cast<uint32_t>(taken.h)});
  }

  std::unique_ptr<ScreenCapture> open_capture(const MonitorEntry& monitor) override {
    thread_.check(kWhat);
    return open_x11_capture(monitor);
  }

 private:
  static constexpr const char* kWhat = "an X desktop connection";
  DisplayPtr display_;
  // The connection belongs to the thread that opened it.
  async::ThreadAffinity thread_;
};

}  // namespace

std::unique_ptr<Desktop> open_desktop() {
  return std::make_unique<X11Desktop>();
}

}  // namespace vellora::platform::x11
