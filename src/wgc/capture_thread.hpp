#pragma once
// The capture thread of one screen, named vellora-wgc: it opens the display, reports the even
// size once, then runs the paced frame loop until its consumer drops the receiver or the
// capture ends with Resized or Failed. The thread is detached and releases everything it opened
// when it ends.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/mailbox.hpp"
#include "base/async/task.hpp"
#include "base/async/time.hpp"
#include "capture/frame.hpp"
#include "capture/frame_rate_cell.hpp"
#include "capture/frame_returns.hpp"
#include "gpu/converter.hpp"
#include "platform/desktop/desktop.hpp"

namespace vellora::wgc {

struct CaptureSetup {
  // Opens the desktop on the capture thread (each thread has its own connection). Required.
  platform::desktop::OpenDesktop desktop;
  // Paces the frames; it outlives the capture thread, which is detached.
  async::Clock* clock = &async::monotonic_clock();
  // The GPU converters to try, set up on the capture thread; none converts on the processor only.
  gpu::GpuConverters gpu;
};

struct CaptureStarted {
  async::MailboxReceiver<capture::CaptureMessage> frames;
  uint32_t width = 0;
  uint32_t height = 0;
  // Where the buffers of frames let go go back to the capture; none when it takes none back.
  std::shared_ptr<capture::FrameReturns> returns;
};

// Starts capturing `display` (a device name; none for the primary display), paced by the
// cell's target. Blocks the caller until the thread has opened the capture. Throws
// vellora::Error: "failed to start the capture thread", the opening's error unchanged, or "the
// capture thread exited".
CaptureStarted start_capture_thread(std::optional<std::string> display,
                                    std::shared_ptr<const capture::FrameRateCell> cell,
                                    CaptureSetup setup = {});

// As start_capture_thread, for a task: waits for the thread's report without holding up the
// runtime's thread. Its frames are awaited with `frames.next()`.
async::Task<CaptureStarted> start_capture(std::optional<std::string> display,
                                          std::shared_ptr<const capture::FrameRateCell> cell,
                                          CaptureSetup setup = {});

}  // namespace vellora::wgc
