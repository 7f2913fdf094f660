/*
 * Takes over libav's process-wide log callback, once however often it is asked: warnings and
 * errors are formatted into one line, stripped of trailing newlines and written as debug messages
 * of the stream target.
 */
#include "platform/encoder/libav_log.hpp"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <mutex>
#include <string>

#include "base/log.hpp"
#include "base/log_targets.hpp"

namespace vellora::platform::encoder {
namespace {

void forward(void* source, int level, const char* format, va_list arguments) {
  if (level > AV_LOG_WARNING || !log::enabled(log::Level::debug, log_targets::kStream)) {
    return;
  }
  char line[1024];
  int print_prefix = 1;
  // Formatting uses up a va_list, so it reads a copy and the caller's list stays intact.
  va_list copy;
  va_copy(copy, arguments);
  av_log_format_line2(source, level, format, copy, line, sizeof line, &print_prefix);
  va_end(copy);
  std::string text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.pop_back();
  }
  if (!text.empty()) {
    log::debug(log_targets::kStream, "libavcodec", {{"message", text}});
  }
}

}  // namespace

void route_libav_log() {
  static std::once_flag routed;
  std::call_once(routed, [] { av_log_set_callback(forward); });
}

}  // namespace vellora::platform::encoder
