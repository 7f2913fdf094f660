#pragma once
// The H.264 encoders of Linux: the hardware encoder through VA-API where a video device answers,
// else OpenH264 tuned for screen content in real time.
#include <memory>

#include "platform/encoder/encoder.hpp"

namespace vellora::platform::encoder {

// The hardware encoder. Throws vellora::Error when no video device answers or it cannot encode
// H.264 at these settings.
std::unique_ptr<Encoder> open_vaapi_h264(const Settings& settings);

// The software encoder. Throws vellora::Error when OpenH264 refuses the settings.
std::unique_ptr<Encoder> open_openh264(const Settings& settings);

// The encoder, answering no frame for a picture equal to the one before once a repeat has coded
// to a delta without residual (the viewer's picture can get no better). A keyframe request or a
// new bitrate lets the next repeat be coded again.
std::unique_ptr<Encoder> skip_unchanged(std::unique_ptr<Encoder> encoder);

// Hardware first, then software, each skipping unchanged pictures; a hardware failure is logged
// (DEBUG) and not seen by the caller.
std::unique_ptr<Encoder> open_h264(const Settings& settings);

}  // namespace vellora::platform::encoder
