/*
 * Plays a desktop from a script: the FakeDesktop and its captures share one FakeScreen, so a
 * change to its monitors, flags or queues shows at the next call. Captures look their monitor up
 * by device name each time, which is how a resize or an unplugging reaches one already open. Each
 * delivered picture is taken off the front of the script's queue.
 */
#include "platform/desktop/fake.hpp"

#include "base/error.hpp"

namespace vellora::platform::desktop {

MonitorEntry monitor(std::string device, int32_t left, int32_t top, int32_t width, int32_t height,
                     bool primary) {
  // A negative size stays in the rectangle but becomes 0 in the unsigned pixel size, where -1
  // would wrap to 4294967295.
  return MonitorEntry{std::move(device),
                      {left, top, width, height},
                      static_cast<uint32_t>(width < 0 ? 0 : width),
                      static_cast<uint32_t>(height < 0 ? 0 : height),
                      primary};
}

FakeCapture::FakeCapture(std::shared_ptr<FakeScreen> screen, const MonitorEntry& m)
    : screen_(std::move(screen)), device_(m.device), width_(m.rect.w), height_(m.rect.h) {
  ++screen_->opened;
}

FakeCapture::~FakeCapture() {
  ++screen_->released;
}

std::optional<GrabbedFrame> FakeCapture::next_frame() {
  // The hook runs before the script is read, so what it changes (the clock, the error, the
  // monitors) already counts for this call.
  if (screen_->on_next_frame)
    screen_->on_next_frame();
  if (screen_->frame_error)
    throw Error(*screen_->frame_error);
  const auto now = screen_->now ? screen_->now() : std::chrono::steady_clock::time_point{};
  const MonitorEntry* m = find();
  if (m == nullptr)
    return std::nullopt;  // unplugged during this tick; closed() says so at the next
  // A resize leaves the queued pictures untouched.
  if (m->rect.w != width_ || m->rect.h != height_)
    return GrabbedFrame{nullptr, 0, m->rect.w, m->rect.h, now};
  if (screen_->new_pictures.empty())
    return std::nullopt;
  const uint32_t colour = screen_->new_pictures.front();
  screen_->new_pictures.erase(screen_->new_pictures.begin());
  pixels_.assign(static_cast<size_t>(width_) * height_, colour);
  GrabbedFrame frame{reinterpret_cast<const uint8_t*>(pixels_.data()),
                     static_cast<uint32_t>(width_) * 4, width_, height_, now};
  // An entry is used up only along with a picture, which keeps the two queues in step; to report
  // changes for the second picture alone, the first needs an empty optional.
  if (!screen_->reported_changes.empty()) {
    frame.changed = std::move(screen_->reported_changes.front());
    screen_->reported_changes.erase(screen_->reported_changes.begin());
  }
  return frame;
}

const MonitorEntry* FakeCapture::find() const {
  for (const auto& m : screen_->monitors) {
    if (m.device == device_)
      return &m;
  }
  return nullptr;
}

std::vector<OutputName> FakeDesktop::output_names() {
  if (screen_->names_fail)
    throw Error("no names");
  return screen_->outputs;
}

std::optional<std::string> FakeDesktop::primary_monitor() {
  if (screen_->primary_fails)
    throw Error("no primary");
  return screen_->primary;
}

Picture FakeDesktop::grab(const MonitorEntry& m) {
  if (screen_->grab_fails)
    throw Error("BadMatch");
  Picture p;
  p.width = static_cast<uint32_t>(m.rect.w);
  p.height = static_cast<uint32_t>(m.rect.h);
  // Four bytes a pixel: 2x2 gives 16 bytes of 0x80.
  p.bgra.assign(size_t{p.width} * p.height * 4, 0x80);
  return p;
}

PhysicalRect FakeDesktop::screen_area() {
  PhysicalRect all{};
  // The first monitor replaces the empty start, so the origin isn't drawn into the bounds.
  for (const auto& m : screen_->monitors)
    all = all.empty() ? m.rect : bounding(all, m.rect);
  return all;
}

Picture FakeDesktop::grab_area(const PhysicalRect& area, PhysicalRect& taken) {
  taken = intersection(area, screen_area());
  if (taken.empty())
    return {};
  return grab(MonitorEntry{"", taken, uint32_t(taken.w), uint32_t(taken.h)});
}

std::unique_ptr<ScreenCapture> FakeDesktop::open_capture(const MonitorEntry& m) {
  return std::make_unique<FakeCapture>(screen_, m);
}

OpenDesktop open_fake_desktop(std::shared_ptr<FakeScreen> screen) {
  return [screen = std::move(screen)]() -> std::unique_ptr<Desktop> {
    return std::make_unique<FakeDesktop>(screen);
  };
}

}  // namespace vellora::platform::desktop
