/*
 * Imitates cameras from a script that the test and the cameras share. Both closures and every
 * opened camera hold the same script and read it under its mutex, so a test can change it while a
 * capture thread runs. Opening records the request, checks access and the device, and counts the
 * camera as open until its destructor runs. Each picture waits out the interval and then looks at
 * the script again for a reason to end.
 */
#include "platform/camera/fake.hpp"

#include <algorithm>
#include <thread>

namespace vellora::platform::camera {

namespace {

bool has_device(const FakeCameraScript& script, const std::string& id) {
  return std::any_of(script.devices.begin(), script.devices.end(),
                     [&](const CameraInfo& d) { return d.id == id; });
}

class FakeCamera final : public Camera {
 public:
  FakeCamera(std::shared_ptr<FakeCameraScript> script, std::string device, Settings settings)
      : script_(std::move(script)), device_(std::move(device)), settings_(std::move(settings)) {}
  ~FakeCamera() override {
    // Undoes the increment made in open(), under the same mutex.
    std::lock_guard lock(script_->mutex);
    --script_->open_now;
  }

  std::optional<Picture> next(std::stop_token stop) override {
    std::chrono::milliseconds interval;
    {
      // The lock is dropped before the wait, so the test can edit the script meanwhile. A changed
      // interval counts from the next call.
      std::lock_guard lock(script_->mutex);
      interval = script_->interval;
    }
    // Waits in small steps so that a stop is seen at once.
    const auto due = std::chrono::steady_clock::now() + interval;
    while (std::chrono::steady_clock::now() < due) {
      if (stop.stop_requested())
        return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (stop.stop_requested())
      return std::nullopt;
    std::lock_guard lock(script_->mutex);
    // Checked after the wait, so a device removed during the wait ends this call. A disconnection
    // comes before a scripted failure, and that before the picture limit.
    if (!has_device(*script_, device_))
      throw Error("the camera was disconnected");
    if (script_->fail_with) {
      // The text is taken out before the throw, so one failure reaches one call and the next call
      // can deliver again.
      std::string text = std::move(*script_->fail_with);
      script_->fail_with.reset();
      throw Error(text);
    }
    if (script_->pictures && delivered_ >= *script_->pictures)
      return std::nullopt;
    ++delivered_;
    Picture picture;
    picture.width = settings_.width;
    picture.height = settings_.height;
    const std::size_t luma = std::size_t{settings_.width} * settings_.height;
    // 128 is neutral chroma, which leaves the picture grey. At 640x360 this is 230400 luma bytes
    // plus two planes of 57600, 345600 in all.
    picture.i420.assign(luma + 2 * (luma / 4), 128);
    // A band of light that moves down the picture.
    const uint32_t band = (static_cast<uint32_t>(delivered_) * 8) % settings_.height;
    for (uint32_t y = 0; y < settings_.height; ++y) {
      // The first picture has the band at rows 8 to 23, the second at 16 to 31. At height 360 the
      // 45th starts again at row 0, since 45 * 8 = 360. Other rows run from 16 to 79.
      const uint8_t shade = (y >= band && y < band + 16) ? 235 : 16 + (y % 64);
      std::fill_n(picture.i420.begin() + std::size_t{y} * settings_.width, settings_.width, shade);
    }
    return picture;
  }

 private:
  std::shared_ptr<FakeCameraScript> script_;
  std::string device_;
  Settings settings_;
  int delivered_ = 0;
};

}  // namespace

Cameras fake_cameras(std::shared_ptr<FakeCameraScript> script) {
  Cameras cameras;
  cameras.list = [script] {
    std::lock_guard lock(script->mutex);
    if (script->list_error)
      throw Error(*script->list_error);
    return script->devices;
  };
  cameras.open = [script](const Settings& settings) -> std::unique_ptr<Camera> {
    std::lock_guard lock(script->mutex);
    // Recorded before the checks, so refused and failed opens are seen by the tests too.
    script->opened.push_back(settings.device);
    if (script->refuse_access)
      throw AccessRefused("access to the camera was refused");
    std::string device;
    if (settings.device) {
      device = *settings.device;
    } else if (!script->devices.empty()) {
      device = script->devices.front().id;
    }
    // The name is still empty when no device was asked for and the list is empty, which gives "no
    // camera is connected".
    if (device.empty() || !has_device(*script, device))
      throw Error("no camera " + (device.empty() ? std::string("is connected") : device));
    ++script->open_now;
    return std::make_unique<FakeCamera>(script, device, settings);
  };
  return cameras;
}

}  // namespace vellora::platform::camera
