#pragma once
// libavcodec's and libva's own messages, which would otherwise go to standard error.

namespace vellora::platform::encoder {

// Sends them to the program's log at DEBUG (warnings and errors only): the reason an encoder
// could not be used reaches the log through the error it throws. Idempotent.
void route_libav_log();

}  // namespace vellora::platform::encoder
