#pragma once
// Opening the capture of one display, and the paced loop that turns its pictures into I420
// frames on the frame channel. Both run on the capture thread.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/mailbox.hpp"
#include "base/async/time.hpp"
#include "capture/frame.hpp"
#include "capture/frame_rate_cell.hpp"
#include "capture/frame_returns.hpp"
#include "gpu/converter.hpp"
#include "platform/desktop/desktop.hpp"

namespace vellora::wgc {

struct DisplayCapture {
  std::string display_name;      // the device of the monitor found, also when the primary was asked
  gpu::ConverterSet converters;  // the processor converter first until calibration ends
  std::unique_ptr<platform::desktop::ScreenCapture> capture;
  int32_t item_width = 0;  // the monitor's size at open; every picture is compared with it
  int32_t item_height = 0;
  uint32_t width = 0;  // made even: the size of every frame that goes out
  uint32_t height = 0;
  // Where the stream hands the buffers of frames it let go back to the loop.
  std::shared_ptr<capture::FrameReturns> returns = std::make_shared<capture::FrameReturns>();
};

// Opens the display with that device name, or the primary display without one. Throws
// vellora::Error: "{} isn't connected", "{} reported an unusable size {}x{}", or the capture's
// own error.
DisplayCapture open_display_capture(platform::desktop::Desktop& desktop,
                                    const std::optional<std::string>& display,
                                    const gpu::GpuConverters& gpu = {});

// Runs until the receiver is gone, the display is gone, its size changed or a step failed; the
// last two and a lost display end with a Resized or Failed message.
void run_capture_loop(DisplayCapture& capture, const capture::FrameRateCell& cell,
                      async::MailboxSender<capture::CaptureMessage>& frames, async::Clock& clock);

// The capture time of a picture taken at `taken` and dated at `now`: never later than now nor
// more than a second before it.
capture::Instant capture_time(capture::Instant taken, capture::Instant now);

}  // namespace vellora::wgc
