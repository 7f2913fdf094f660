// The hardware path: a VA-API video device with an H.264 encoding entry point. Machines without
// a video device (virtual machines, servers, most CI runners) fail here and use the software
// encoder instead.
#include <fcntl.h>
#include <unistd.h>
#include <va/va.h>
#include <va/va_drm.h>

#include <array>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/error.hpp"
#include "platform/encoder/h264_encoders.hpp"

namespace vellora::platform::encoder {
namespace {

struct Device {
  int fd = -1;
  VADisplay display = nullptr;
  ~Device() {
    if (display != nullptr) {
      vaTerminate(display);
    }
    if (fd >= 0) {
      close(fd);
    }
  }
};

bool encodes_h264(VADisplay display) {
  const std::array<VAProfile, 3> profiles{VAProfileH264ConstrainedBaseline, VAProfileH264Main,
                                          VAProfileH264High};
  std::vector<VAEntrypoint> entrypoints(static_cast<std::size_t>(vaMaxNumEntrypoints(display)));
  for (VAProfile profile : profiles) {
    int count = 0;
    if (vaQueryConfigEntrypoints(display, profile, entrypoints.data(), &count) !=
        VA_STATUS_SUCCESS) {
      continue;
    }
    for (int i = 0; i < count; ++i) {
      if (entrypoints[static_cast<std::size_t>(i)] == VAEntrypointEncSlice ||
          entrypoints[static_cast<std::size_t>(i)] == VAEntrypointEncSliceLP) {
        return true;
      }
    }
  }
  return false;
}

// Why the hardware encoder cannot be used on this machine; none when a device would encode.
std::optional<Error> probe() {
  Device device;
  for (int node = 128; node < 136 && device.fd < 0; ++node) {
    device.fd = open(fmt::format("/dev/dri/renderD{}", node).c_str(), O_RDWR | O_CLOEXEC);
  }
  if (device.fd < 0) {
    return Error("no VA-API video device");
  }
  device.display = vaGetDisplayDRM(device.fd);
  if (device.display == nullptr) {
    return Error("the video device has no VA-API display");
  }
  vaSetInfoCallback(device.display, nullptr, nullptr);
  int major = 0;
  int minor = 0;
  const VAStatus status = vaInitialize(device.display, &major, &minor);
  if (status != VA_STATUS_SUCCESS) {
    device.display = nullptr;  // nothing to terminate
    return Error(std::vector<std::string>{"VA-API didn't start", vaErrorStr(status)});
  }
  if (!encodes_h264(device.display)) {
    return Error("the video device can't encode H.264");
  }
  return std::nullopt;
}

}  // namespace

std::unique_ptr<Encoder> open_vaapi_h264(const Settings& settings) {
  // The device does not change while the program runs: ask once. Kept for the process's life so
  // no codec thread races its destruction at exit.
  static const auto* const unusable = new std::optional<Error>(probe());
  if (*unusable) {
    throw **unusable;
  }
  // A device answers, but this build drives no hardware encoder yet: the software one takes over.
  throw Error(fmt::format("no VA-API H.264 encoder for {}x{} in this build", settings.width,
                          settings.height));
}

}  // namespace vellora::platform::encoder
