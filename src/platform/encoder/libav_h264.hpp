#pragma once
// H.264 through libavcodec: one wrapper for every libavcodec encoder the program drives (the
// VA-API hardware encoder, and a software one that runs the same code on machines without a
// video device). Part of the platform layer; the rest of the program sees only `Encoder`.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/encoder/encoder.hpp"

struct AVBufferRef;

namespace vellora::platform::encoder {

// What sets one libavcodec H.264 encoder apart in the wrapper.
struct LibavCodec {
  // libavcodec's name of the encoder ("h264_vaapi", "libx264").
  std::string encoder;
  // The Encoder's name, in errors.
  std::string name;
  // The encoder's private options, set at every opening ("profile", "async_depth", ...).
  std::vector<std::pair<std::string, std::string>> options;
  // The device surfaces pictures are uploaded to (a hardware frames context of the picture's size
  // with NV12 content); none: the encoder takes NV12 pictures from memory.
  std::shared_ptr<AVBufferRef> surfaces;
  // Whether the encoder takes I420 pictures from memory (libx264, which arranges every picture
  // its own way as it takes it). A picture with an owner is then lent to libavcodec as it is
  // rather than copied; without surfaces and without this, pictures are copied as NV12.
  bool takes_i420 = false;
  // Whether the encoder follows a new bitrate while it runs. Else a new bitrate reopens it,
  // which starts it again on a keyframe, and so does a picture rate far from the one it was
  // opened with.
  bool rate_changes_in_place = true;
  // Whether the codec's rate control counts on the picture rate it was opened with (libx264 in
  // its low-latency tuning gives every picture bitrate / rate bits, and follows no new rate while
  // it runs). Such a codec is opened for the capture's rate (30 a second, or the settings' rate
  // when lower) and opened again on a keyframe when pictures come far slower. When they come
  // faster, a codec whose bitrate changes in place is given the bitrate lowered by as much, so
  // that what goes out keeps to it; any other is opened again at their rate.
  bool picture_rate_at_opening = false;
  // Asks for the parameter sets apart from the pictures, as some encoders give them only once;
  // the wrapper then puts them in front of every IDR picture itself.
  bool parameter_sets_apart = false;
};

// Opens the encoder for these settings: no B-frames, one picture in and its access unit out,
// a keyframe every `keyframe_interval` pictures, the settings' colour description in the
// stream. Throws vellora::Error naming the codec when libavcodec lacks it or it refuses the
// settings.
std::unique_ptr<Encoder> open_libav_h264(const Settings& settings, LibavCodec codec);

// libx264 set up as the program would run it: the fastest presets for real time, constrained
// baseline profile, one thread (every rendition has a codec thread of its own).
LibavCodec libx264_codec();

// libx264 as the software encoder of screens: the same profile and one thread, tuned for text
// (no psychovisual tuning or adaptive quantisation, a constant quality under the bitrate as its
// ceiling, so that easy pictures cost less than the budget and hard ones no more, motion searched
// to whole pixels), opened for the rate pictures really come at.
LibavCodec screen_libx264_codec();

}  // namespace vellora::platform::encoder
