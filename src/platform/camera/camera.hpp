#pragma once
// The camera as the video pipeline sees it: the cameras there are, and an opened camera that hands
// over pictures at the size the pipeline asked for. The program picks the implementation (V4L2,
// v4l2.hpp) where it is put together; tests use the scripted fake (fake.hpp).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace vellora::platform::camera {

struct CameraInfo {
  std::string id;
  std::string name;
  bool operator==(const CameraInfo&) const = default;
};

struct Settings {
  // None: the system's default camera.
  std::optional<std::string> device;
  uint32_t width = 640;  // even
  uint32_t height = 360;
  uint32_t frame_rate = 30;
};

// One I420 picture in one buffer (Y, then U and V, rows packed) at the settings' size.
struct Picture {
  std::vector<uint8_t> i420;
  uint32_t width = 0;
  uint32_t height = 0;
};

// The system does not let this program use the camera; the person can change that.
class AccessRefused : public Error {
 public:
  using Error::Error;
};

// An open camera, used from one thread (the camera's capture thread). Closing it stops capture.
class Camera {
 public:
  virtual ~Camera() = default;
  // Waits for the next picture. None once `stop` is requested or when the camera stopped
  // delivering; throws vellora::Error (AccessRefused among them) when it failed.
  virtual std::optional<Picture> next(std::stop_token stop) = 0;
};

struct Cameras {
  // The cameras in the order to offer them, the default first. Throws vellora::Error.
  std::function<std::vector<CameraInfo>()> list;
  // Opens a camera for capture at the settings. Throws vellora::Error (AccessRefused among them).
  std::function<std::unique_ptr<Camera>(const Settings&)> open;
};

}  // namespace vellora::platform::camera
