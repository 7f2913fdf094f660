/*
 * Finds a monitor by its device name, opens its capture with converters built for its size, then
 * runs a loop that sends at most one frame a tick. A tick grabs a picture, converts it over the
 * one kept in `last`, has OutgoingFrames number it, refreshes the full-size chroma and sends a
 * copy. The converted picture itself stays in the loop, because the next grab reports its changes
 * relative to it. A closed receiver ends the loop without a message, while a lost display, another
 * size or an exception sends one first.
 */
#include "wgc/display_capture.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "gpu/calibration.hpp"
#include "gpu/changed_rows.hpp"
#include "wgc/outgoing_frames.hpp"
#include "wgc/reading_colour.hpp"

namespace vellora::wgc {
namespace {

// Rounds down to an even number, since one I420 chroma sample covers two pixels each way: 1081
// gives 1080. A value of 1 or less gives 0, which the caller refuses, and one above UINT32_MAX is
// capped to 4294967294.
uint32_t make_even(int64_t value) {
  if (value < 1) {
    return 0;
  }
  return static_cast<uint32_t>(std::min<int64_t>(value, UINT32_MAX) & ~int64_t{1});
}

}  // namespace

DisplayCapture open_display_capture(platform::desktop::Desktop& desktop,
                                    const std::optional<std::string>& display,
                                    const gpu::GpuConverters& gpu) {
  const std::vector<platform::desktop::MonitorEntry> monitors = desktop.monitors();
  std::optional<std::string> wanted = display;
  if (!wanted) {
    wanted = desktop.primary_monitor();
  }
  const platform::desktop::MonitorEntry* found = nullptr;
  if (wanted) {
    for (const auto& m : monitors) {
      if (m.device == *wanted) {
        found = &m;
        break;
      }
    }
  }
  // Also reached when no name was given and `wanted` is still empty after asking for the primary
  // monitor; the message then speaks of the main display.
  if (found == nullptr) {
    throw Error(fmt::format("{} isn't connected", display ? *display : "the main display"));
  }
  const int64_t item_width = found->rect.w;
  const int64_t item_height = found->rect.h;
  DisplayCapture out;
  out.display_name = found->device;
  out.width = make_even(item_width);
  out.height = make_even(item_height);
  if (out.width == 0 || out.height == 0) {
    throw Error(
        fmt::format("{} reported an unusable size {}x{}", found->device, item_width, item_height));
  }
  out.capture = desktop.open_capture(*found);
  // The item size is the capture's own and may be odd, while the outgoing size is the monitor's
  // rectangle made even. The converters go from one to the other, say from 1367x769 to 1366x768.
  out.item_width = out.capture->width();
  out.item_height = out.capture->height();
  out.converters =
      gpu::build_converters(out.item_width, out.item_height, out.width, out.height,
                            gpu.adapter ? gpu.adapter() : std::string(), gpu.optional, gpu.memory);
  log::info(log_targets::kWgc, "opened X11 capture",
            {{"display", out.display_name},
             {"width", std::to_string(out.width)},
             {"height", std::to_string(out.height)}});
  return out;
}

// With `now` at 10 s, a picture taken at 8.5 s is dated 9 s and one taken at 10.2 s is dated 10 s.
capture::Instant capture_time(capture::Instant taken, capture::Instant now) {
  return std::clamp(taken, now - std::chrono::seconds(1), now);
}

void run_capture_loop(DisplayCapture& open, const capture::FrameRateCell& cell,
                      async::MailboxSender<capture::CaptureMessage>& frames, async::Clock& clock) {
  using capture::CaptureMessage;
  capture::Instant deadline = clock.now();
  std::optional<capture::CapturedFrame> last;
  OutgoingFrames outgoing(open.returns);
  ReadingColour colour;
  auto fail = [&](const std::exception& e) {
    frames.send(capture::Failed{with_context(fmt::format("capturing {}", open.display_name), e)});
  };
  for (;;) {
    if (frames.is_closed()) {
      return;
    }
    const auto interval = capture::tick_interval(cell.target.load(std::memory_order_relaxed));
    if (clock.now() < deadline) {
      clock.block_until(deadline);
    }
    // Counting from the deadline before, not from the moment of waking, keeps small delays from
    // adding up. At an interval of 100 ms, a tick due at 200 that wakes at 205 is followed by one
    // at 300; if it wakes at 320 instead, the next is due at 420.
    deadline += interval;
    if (deadline < clock.now()) {
      // A late tick starts the rhythm afresh instead of bursting to catch up.
      deadline = clock.now() + interval;
    }
    if (open.capture->closed()) {
      frames.send(capture::Failed{Error(fmt::format("{} was disconnected", open.display_name))});
      return;
    }
    std::optional<platform::desktop::GrabbedFrame> grabbed;
    try {
      grabbed = open.capture->next_frame();
    } catch (const std::exception& e) {
      fail(e);
      return;
    }
    // Without a new picture the last one is sent again, with its picture number unchanged but no
    // capture time. Before the first conversion there is nothing to repeat, so the tick sends
    // nothing.
    if (!grabbed) {
      if (last) {
        capture::CapturedFrame repeat = outgoing.copy_of(*last);
        repeat.captured_at.reset();
        if (frames.try_send(std::move(repeat)) == async::TrySend::closed) {
          return;
        }
      }
      continue;
    }
    // The converters were built for the size at open, so a picture of another size can't go
    // through them. A null picture ends the capture in the same way.
    if (grabbed->width != open.item_width || grabbed->height != open.item_height ||
        grabbed->bgra == nullptr) {
      frames.send(capture::Resized{});
      return;
    }
    const capture::Instant taken = capture_time(grabbed->taken_at, clock.now());
    try {
      gpu::BgraView picture{grabbed->bgra, grabbed->stride, static_cast<uint32_t>(grabbed->width),
                            static_cast<uint32_t>(grabbed->height)};
      if (grabbed->changed) {
        picture.changed = *grabbed->changed;
      }
      // What the capture reports as changed is relative to its picture before, which `last`
      // was converted from; converting over it takes it, buffer and all.
      const uint8_t* before = last ? last->pixels.data() : nullptr;
      capture::CapturedFrame frame =
          gpu::convert_step(open.converters, picture, clock, last ? &*last : nullptr);
      frame.captured_at = taken;
      // Converting over the picture before rewrites only the row pairs the changes reach.
      // The planes the frame before held are let go first, so that only frames still out
      // there keep them from being updated in place.
      frame.reading_colour.reset();
      // An unchanged buffer address shows that the conversion went over the picture before, so
      // rows outside the changes still hold it. In the other cases any row may differ, and passing
      // a row list could leave old rows in returned buffers and in the chroma planes.
      if (before != nullptr && frame.pixels.data() == before && picture.changed) {
        const std::vector<gpu::RowSpan> rows =
            gpu::changed_row_pairs(*picture.changed, frame.width, frame.height);
        outgoing.converted(frame, &rows);
        frame.reading_colour = colour.update(grabbed->bgra, grabbed->stride, frame.width,
                                             frame.height, frame.colour_space, &rows);
      } else {
        outgoing.converted(frame, nullptr);
        frame.reading_colour = colour.update(grabbed->bgra, grabbed->stride, frame.width,
                                             frame.height, frame.colour_space, nullptr);
      }
      last = std::move(frame);
    } catch (const std::exception& e) {
      fail(e);
      return;
    }
    // Only a closed mailbox ends the loop. Any other answer is passed over, and `last` stays here
    // for the next tick.
    if (frames.try_send(outgoing.copy_of(*last)) == async::TrySend::closed) {
      return;
    }
  }
}

}  // namespace vellora::wgc
