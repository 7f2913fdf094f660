#pragma once
// The microphone capture runs on a thread of its own, "capture", so that its capture, clean-up
// and coding never hold up the stream thread; its end result comes back once.
#include "base/async/task.hpp"
#include "voice/track/voice_track.hpp"

namespace vellora::stream {

// Starts the thread when first awaited and completes when the driver has ended: with the
// driver's error, "failed to start the capture thread: ...", "failed to build capture runtime:
// ..." or "capture thread panicked". The thread is detached: it ends with its driver, whether or
// not anybody still waits.
async::Task<void> start_audio_capture_thread(voice::CaptureDriver driver);

}  // namespace vellora::stream
