#pragma once
// The log targets: one per module, all under one root, so that one filter entry ("tessivar=debug")
// reaches the whole program and a module can be singled out by its path. One stands apart: the
// timing of each reading, a line per reading, goes out under the plain target "reading", so that
// it is asked for alone ("reading=debug") and "tessivar=debug" is not buried under it.
#include <string_view>

namespace vellora::log_targets {

inline constexpr std::string_view kMain = "tessivar";
inline constexpr std::string_view kAnalytics = "tessivar::analytics";
inline constexpr std::string_view kAuth = "tessivar::auth";
inline constexpr std::string_view kGpu = "tessivar::gpu";
inline constexpr std::string_view kMirror = "tessivar::mirror";
inline constexpr std::string_view kRelay = "tessivar::relay";
inline constexpr std::string_view kOverlay = "tessivar::overlay";
inline constexpr std::string_view kPreview = "tessivar::preview";
// The reading pool: every reader that failed abnormally (error).
inline constexpr std::string_view kReading = "tessivar::reading";
// The size and time of each reading (debug).
inline constexpr std::string_view kReadingTimes = "reading";
inline constexpr std::string_view kRedact = "tessivar::redact";
inline constexpr std::string_view kStream = "tessivar::stream";
// Each picture a screen sends, with the monotonic clock's time of each step on its way (debug):
// where the time between the screen and a viewer goes.
inline constexpr std::string_view kStreamPictures = "tessivar::stream::pictures";
inline constexpr std::string_view kTextOcr = "tessivar::text::ocr";
inline constexpr std::string_view kTextPublish = "tessivar::text::publish";
inline constexpr std::string_view kVoiceListen = "tessivar::voice::listen";
inline constexpr std::string_view kVoiceMicrophone = "tessivar::voice::microphone";
inline constexpr std::string_view kUnfinished = "tessivar::unfinished";
inline constexpr std::string_view kWgc = "tessivar::wgc";

}  // namespace vellora::log_targets
