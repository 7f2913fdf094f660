#include "platform/encoder/h264_encoders.hpp"

namespace vellora::platform::encoder {

std::unique_ptr<Encoder> open_h264(const Settings& settings) {
  return skip_unchanged(hardware_first(settings, open_vaapi_h264, open_openh264));
}

}  // namespace vellora::platform::encoder
