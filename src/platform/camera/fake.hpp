#pragma once
// A scripted camera for tests: this machine has no camera device. Cameras are listed from the
// script; an opened one delivers plain pictures (a shade that moves with every picture, so that
// each differs from the one before) until the script ends it the way a real camera ends: it stops
// delivering, fails, or refuses access, or its device goes away.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/camera/camera.hpp"

namespace vellora::platform::camera {

struct FakeCameraScript {
  std::mutex mutex;
  std::vector<CameraInfo> devices{{"fake-0", "Test camera"}};
  // list() throws this text once it is set.
  std::optional<std::string> list_error;
  // open() refuses access while set.
  bool refuse_access = false;
  // Pictures each opened camera delivers before it stops delivering; none: no end.
  std::optional<int> pictures;
  // A running camera's next picture throws this text once it is set (then the text is cleared).
  std::optional<std::string> fail_with;
  // The time between pictures.
  std::chrono::milliseconds interval{33};
  // What the tests read back: every open with the device asked for, and how many are open.
  std::vector<std::optional<std::string>> opened;
  int open_now = 0;
};

// Cameras that follow `script`. A device missing from the script's list cannot be opened, and an
// open camera whose device leaves the list ends with "the camera was disconnected".
Cameras fake_cameras(std::shared_ptr<FakeCameraScript> script);

}  // namespace vellora::platform::camera
