#include "base/error.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "platform/encoder/h264_encoders.hpp"

namespace vellora::platform::encoder {

std::unique_ptr<Encoder> open_h264(const Settings& settings) {
  try {
    return skip_unchanged(open_vaapi_h264(settings));
  } catch (const std::exception& e) {
    log::debug(log_targets::kStream, "no hardware encoder; encoding in software",
               {{"error", error_text(e)}});
  }
  return skip_unchanged(open_openh264(settings));
}

}  // namespace vellora::platform::encoder
