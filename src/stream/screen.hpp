#pragma once
// Starting one screen of a live stream: its frame-rate cell, the capture that tells its size,
// its broadcast with the catalog and the JSON side tracks, and where it lies on the desktop. The
// run hands the started screen to the screen's pipeline (screen_pipeline.hpp) and its pointer
// task (screen_cursor.hpp).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/task.hpp"
#include "capture/frame.hpp"
#include "capture/frame_rate_cell.hpp"
#include "displays/display_info.hpp"
#include "displays/locate.hpp"
#include "gpu/converter.hpp"
#include "media/producer.hpp"
#include "platform/desktop/desktop.hpp"
#include "relay/model.hpp"
#include "wgc/capture_thread.hpp"

namespace vellora::stream {

// Starts a display's capture thread for a task (wgc::start_capture in the program; tests stand in
// their own). Throws the capture's error.
using StartCapture = std::function<async::Task<wgc::CaptureStarted>(
    std::optional<std::string> display, std::shared_ptr<const capture::FrameRateCell> cell)>;

// The display's capture thread on the desktop that `open_desktop` opens (on that thread).
StartCapture desktop_capture(platform::desktop::OpenDesktop open_desktop,
                             gpu::GpuConverters gpu = {});

// Where a display of the given capture size lies on the desktop; none when it cannot be found.
using LocateDisplay = std::function<std::optional<displays::DesktopRect>(
    const displays::DisplayInfo& display, uint32_t width, uint32_t height)>;

struct StartedScreen {
  displays::DisplayInfo display;
  // The screen's number within the run: 0 for the first screen, never reused.
  uint64_t index = 0;
  std::string broadcast_name;
  // Shared by the screen entry of the run (which closes it at the end) and the capture loop
  // (which adds the rendition tracks).
  std::shared_ptr<relay::BroadcastProducer> broadcast;
  std::shared_ptr<media::CatalogProducer> catalog;
  relay::TrackProducer stats_track;
  relay::TrackProducer cursor_track;
  relay::TrackProducer text_track;
  // The even capture size the first capture reported.
  uint32_t width = 0;
  uint32_t height = 0;
  ColourSpace colour = ColourSpace::bt709;
  std::shared_ptr<capture::FrameRateCell> cell;
  // What the capture thread is given each time the capture (re)starts; none = primary display.
  std::optional<std::string> capture_display;
  std::optional<displays::DesktopRect> rect;
};

// The broadcast of screen `index`: the base name for the first screen, then "{stem}-{n}.hang"
// (or "{base}-{n}" for a base without ".hang") with n = index + 1.
std::string broadcast_name(std::string_view base, uint64_t index);

// The capture display of a display id: none without an id, the rest after "monitor:", else the id
// itself.
std::optional<std::string> capture_display_of(const std::optional<std::string>& id);

// Starts one screen. Fails with "couldn't capture {name}" (with the capture's cause), "failed to
// create broadcast" (with the origin's cause) or the client's error for a track. Everything made
// for the screen before a failure is dropped.
async::Task<StartedScreen> start_screen(const displays::DisplayInfo& display, uint64_t index,
                                        std::string_view base_name, relay::Origin& publish,
                                        const StartCapture& start_capture,
                                        const LocateDisplay& locate);

}  // namespace vellora::stream
