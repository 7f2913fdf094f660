#pragma once
// A desktop of scripted monitors for what a virtual X server cannot show: several monitors,
// a monitor that changes size or goes away, a capture that fails.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "capture/clock.hpp"
#include "platform/x11/desktop.hpp"

namespace vellora::testing {

using platform::x11::GrabbedFrame;
using platform::x11::MonitorEntry;

inline MonitorEntry monitor(std::string device, int32_t left, int32_t top, int32_t width,
                            int32_t height, bool primary = false) {
  return MonitorEntry{std::move(device),
                      left,
                      top,
                      left + width,
                      top + height,
                      static_cast<uint32_t>(width < 0 ? 0 : width),
                      static_cast<uint32_t>(height < 0 ? 0 : height),
                      primary};
}

// Time that moves only when the code under test sleeps or a test (or a fake step) moves it.
class FakeClock final : public capture::Clock {
 public:
  capture::Instant now() override { return now_; }
  void sleep_until(capture::Instant when) override {
    sleeps.push_back(when);
    if (when > now_) {
      now_ = when;
    }
  }
  void advance(std::chrono::nanoseconds by) { now_ += by; }

  std::vector<capture::Instant> sleeps;

 private:
  capture::Instant now_ = capture::Instant(std::chrono::hours(1));
};

struct FakeScreen {
  std::vector<MonitorEntry> monitors;
  std::vector<platform::x11::OutputName> outputs;
  std::optional<std::string> primary;
  bool names_fail = false;
  bool primary_fails = false;
  bool grab_fails = false;
  // Pictures the next next_frame calls deliver as new, in order; each is one colour (BGRA).
  std::vector<uint32_t> new_pictures;
  // Called on every next_frame, e.g. to let time pass as if grabbing were slow.
  std::function<void()> on_next_frame;
  // next_frame throws this text once it is set.
  std::optional<std::string> frame_error;
  FakeClock* clock = nullptr;
  int opened = 0;
  int released = 0;
};

class FakeCapture final : public platform::x11::ScreenCapture {
 public:
  FakeCapture(std::shared_ptr<FakeScreen> screen, const MonitorEntry& m)
      : screen_(std::move(screen)),
        device_(m.device),
        width_(m.right - m.left),
        height_(m.bottom - m.top) {
    ++screen_->opened;
  }
  ~FakeCapture() override { ++screen_->released; }

  int32_t width() const override { return width_; }
  int32_t height() const override { return height_; }

  bool closed() override { return find() == nullptr; }

  std::optional<GrabbedFrame> next_frame() override {
    if (screen_->on_next_frame) {
      screen_->on_next_frame();
    }
    if (screen_->frame_error) {
      throw Error(*screen_->frame_error);
    }
    const auto now = screen_->clock ? screen_->clock->now() : capture::Instant{};
    const MonitorEntry* m = find();
    if (m == nullptr) {
      return std::nullopt;  // unplugged during this tick; closed() says so at the next
    }
    if (m->right - m->left != width_ || m->bottom - m->top != height_) {
      return GrabbedFrame{nullptr, 0, m->right - m->left, m->bottom - m->top, now};
    }
    if (screen_->new_pictures.empty()) {
      return std::nullopt;
    }
    const uint32_t colour = screen_->new_pictures.front();
    screen_->new_pictures.erase(screen_->new_pictures.begin());
    pixels_.assign(static_cast<size_t>(width_) * height_, colour);
    return GrabbedFrame{reinterpret_cast<const uint8_t*>(pixels_.data()),
                        static_cast<uint32_t>(width_) * 4, width_, height_, now};
  }

 private:
  const MonitorEntry* find() const {
    for (const auto& m : screen_->monitors) {
      if (m.device == device_) {
        return &m;
      }
    }
    return nullptr;
  }

  std::shared_ptr<FakeScreen> screen_;
  std::string device_;
  int32_t width_;
  int32_t height_;
  std::vector<uint32_t> pixels_;
};

class FakeDesktop final : public platform::x11::Desktop {
 public:
  explicit FakeDesktop(std::shared_ptr<FakeScreen> screen) : screen_(std::move(screen)) {}

  std::vector<MonitorEntry> monitors() override { return screen_->monitors; }
  std::vector<platform::x11::OutputName> output_names() override {
    if (screen_->names_fail) {
      throw Error("no names");
    }
    return screen_->outputs;
  }
  std::optional<std::string> primary_monitor() override {
    if (screen_->primary_fails) {
      throw Error("no primary");
    }
    return screen_->primary;
  }
  platform::x11::Picture grab(const MonitorEntry& m) override {
    if (screen_->grab_fails) {
      throw Error("BadMatch");
    }
    platform::x11::Picture p;
    p.width = static_cast<uint32_t>(m.right - m.left);
    p.height = static_cast<uint32_t>(m.bottom - m.top);
    p.bgra.assign(size_t{p.width} * p.height * 4, 0x80);
    return p;
  }
  std::unique_ptr<platform::x11::ScreenCapture> open_capture(const MonitorEntry& m) override {
    return std::make_unique<FakeCapture>(screen_, m);
  }

 private:
  std::shared_ptr<FakeScreen> screen_;
};

}  // namespace vellora::testing
