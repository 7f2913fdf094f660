#pragma once
// The H.264 encoders of Linux: the hardware encoder through VA-API where a video device answers,
// else libx264 or OpenH264 in software, tuned for screen content in real time.
#include <memory>
#include <string>
#include <vector>

#include "platform/encoder/encoder.hpp"

namespace vellora::platform::encoder {

// The hardware encoder on the first render node of /dev/dri whose driver encodes H.264 (looked
// for once in the process's life). Throws vellora::Error saying why when there is no such node
// or it refuses the settings.
std::unique_ptr<Encoder> open_vaapi_h264(const Settings& settings);

// The same on `device`: one render node, or a folder of them looked through in name order.
std::unique_ptr<Encoder> open_vaapi_h264_at(const Settings& settings, const std::string& device);

// OpenH264 in its screen-content mode. Throws vellora::Error when it refuses the settings.
std::unique_ptr<Encoder> open_openh264(const Settings& settings);

// libx264 tuned for screens (screen_libx264_codec). Throws vellora::Error when libavcodec lacks
// it or it refuses the settings.
std::unique_ptr<Encoder> open_libx264(const Settings& settings);

// The first of `encoders` that opens at these settings, tried in order. Throws the last one's
// error when none opens.
std::unique_ptr<Encoder> first_that_opens(const Settings& settings,
                                          const std::vector<OpenEncoder>& encoders);

// The software encoder: libx264, which encodes changing screens at less cost for the same look,
// else OpenH264.
std::unique_ptr<Encoder> open_software_h264(const Settings& settings);

// The encoder, answering no frame for a picture equal to the one before once a repeat has coded
// to a delta without residual (the viewer's picture can get no better). A keyframe request or a
// new bitrate lets the next repeat be coded again.
std::unique_ptr<Encoder> skip_unchanged(std::unique_ptr<Encoder> encoder);

// An encoder from `hardware`, else from `software`. A hardware encoder that fails on a picture,
// a bitrate or a drain gives way to a software one at the same settings and current bitrate,
// which goes on from that picture with a keyframe: the caller sees no error. Each reason the
// hardware encoder can't be used is logged once in the process's life (INFO when it can't
// open, WARN when it fails while running).
std::unique_ptr<Encoder> hardware_first(const Settings& settings, const OpenEncoder& hardware,
                                        const OpenEncoder& software);

// VA-API first, then the software encoder, each skipping unchanged pictures.
std::unique_ptr<Encoder> open_h264(const Settings& settings);

}  // namespace vellora::platform::encoder
