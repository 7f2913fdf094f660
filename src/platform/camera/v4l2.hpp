#pragma once
// Cameras of the Linux video devices (/dev/video*): those that capture video in YUYV or MJPEG.
#include <string>

#include "platform/camera/camera.hpp"

namespace vellora::platform::camera {

// Lists /dev/video*, the default camera first; opens one by its device path (none: the first
// listed). Capture uses memory-mapped buffers; a device this user may not open is an
// AccessRefused.
Cameras v4l2_cameras();

// Lists the video devices under `folder` (tests point it at an empty folder).
Cameras v4l2_cameras(std::string folder);

}  // namespace vellora::platform::camera
