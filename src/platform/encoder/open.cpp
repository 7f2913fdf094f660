/*
 * Settles which H.264 encoder a stream gets. The software choice tries libx264, then OpenH264; it
 * is passed with the VA-API opener to hardware_first, and skip_unchanged wraps the result, so
 * repeated pictures are filtered whichever encoder was opened.
 */
#include <exception>

#include "base/error.hpp"
#include "platform/encoder/h264_encoders.hpp"
#include "platform/encoder/libav_h264.hpp"

namespace vellora::platform::encoder {

std::unique_ptr<Encoder> open_libx264(const Settings& settings) {
  return open_libav_h264(settings, screen_libx264_codec());
}

std::unique_ptr<Encoder> first_that_opens(const Settings& settings,
                                          const std::vector<OpenEncoder>& encoders) {
  std::exception_ptr failure;
  for (const OpenEncoder& open : encoders) {
    try {
      if (auto encoder = open(settings)) {
        return encoder;
      }
    } catch (const std::exception&) {
      // Only the latest failure is kept: when both software encoders throw, the caller gets
      // OpenH264's error.
      failure = std::current_exception();
    }
  }
  if (failure) {
    std::rethrow_exception(failure);
  }
  throw Error("no encoder to open");
}

std::unique_ptr<Encoder> open_software_h264(const Settings& settings) {
  return first_that_opens(settings, {open_libx264, open_openh264});
}

std::unique_ptr<Encoder> open_h264(const Settings& settings) {
  return skip_unchanged(hardware_first(settings, open_vaapi_h264, open_software_h264));
}

}  // namespace vellora::platform::encoder
