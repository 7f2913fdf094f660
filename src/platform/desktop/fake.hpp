#pragma once
// A desktop of scripted monitors for what a virtual display cannot show: several monitors, a
// monitor that changes size or goes away, a capture that fails.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/desktop.hpp"

namespace vellora::platform::desktop {

MonitorEntry monitor(std::string device, int32_t left, int32_t top, int32_t width, int32_t height,
                     bool primary = false);

struct FakeScreen {
  std::vector<MonitorEntry> monitors;
  std::vector<OutputName> outputs;
  std::optional<std::string> primary;
  bool names_fail = false;
  bool primary_fails = false;
  bool grab_fails = false;
  // Pictures the next next_frame calls deliver as new, in order; each is one colour (BGRA).
  std::vector<uint32_t> new_pictures;
  // What each of those reports as changed, in the same order; a picture without an entry
  // reports none (the whole picture).
  std::vector<std::optional<std::vector<PhysicalRect>>> reported_changes;
  // Called on every next_frame, e.g. to let time pass as if grabbing were slow.
  std::function<void()> on_next_frame;
  // next_frame throws this text once it is set.
  std::optional<std::string> frame_error;
  // The time stamped on grabbed frames; the clock's zero when unset.
  std::function<std::chrono::steady_clock::time_point()> now;
  int opened = 0;
  int released = 0;
};

class FakeCapture final : public ScreenCapture {
 public:
  FakeCapture(std::shared_ptr<FakeScreen> screen, const MonitorEntry& m);
  ~FakeCapture() override;

  int32_t width() const override { return width_; }
  int32_t height() const override { return height_; }
  bool closed() override { return find() == nullptr; }
  std::optional<GrabbedFrame> next_frame() override;

 private:
  const MonitorEntry* find() const;

  std::shared_ptr<FakeScreen> screen_;
  std::string device_;
  int32_t width_;
  int32_t height_;
  std::vector<uint32_t> pixels_;
};

class FakeDesktop final : public Desktop {
 public:
  explicit FakeDesktop(std::shared_ptr<FakeScreen> screen) : screen_(std::move(screen)) {}

  std::vector<MonitorEntry> monitors() override { return screen_->monitors; }
  std::vector<OutputName> output_names() override;
  std::optional<std::string> primary_monitor() override;
  Picture grab(const MonitorEntry& m) override;
  // The monitors' bounds; pictures of them as grab gives.
  PhysicalRect screen_area() override;
  Picture grab_area(const PhysicalRect& area, PhysicalRect& taken) override;
  std::unique_ptr<ScreenCapture> open_capture(const MonitorEntry& m) override;

 private:
  std::shared_ptr<FakeScreen> screen_;
};

// Opens a FakeDesktop over `screen` each time.
OpenDesktop open_fake_desktop(std::shared_ptr<FakeScreen> screen);

}  // namespace vellora::platform::desktop
