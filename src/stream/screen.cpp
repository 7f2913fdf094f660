/*
 * Brings one display up as a live screen: a short first capture gives the size, and the rest is
 * built on it. start_screen captures before it creates the broadcast, so a display that can't be
 * captured fails before a broadcast exists. The catalog and the side tracks are made on that
 * broadcast and so come after it. desktop_capture builds the kind of capture function that
 * start_screen takes as a parameter.
 */
#include "stream/screen.hpp"

#include <fmt/format.h>

#include "base/error.hpp"

namespace vellora::stream {

namespace {

constexpr std::string_view kHang = ".hang";
constexpr std::string_view kMonitorPrefix = "monitor:";

}  // namespace

std::string broadcast_name(std::string_view base, uint64_t index) {
  if (index == 0) {
    return std::string(base);
  }
  const uint64_t n = index + 1;
  // The number goes in front of the suffix, so "room.hang" with index 1 becomes "room-2.hang",
  // while "room" with index 2 becomes "room-3".
  if (base.size() >= kHang.size() && base.ends_with(kHang)) {
    return fmt::format("{}-{}.hang", base.substr(0, base.size() - kHang.size()), n);
  }
  return fmt::format("{}-{}", base, n);
}

std::optional<std::string> capture_display_of(const std::optional<std::string>& id) {
  if (!id) {
    return std::nullopt;
  }
  if (id->starts_with(kMonitorPrefix)) {
    return id->substr(kMonitorPrefix.size());
  }
  return *id;
}

StartCapture desktop_capture(platform::desktop::OpenDesktop open_desktop, gpu::GpuConverters gpu) {
  return
      [open_desktop = std::move(open_desktop), gpu = std::move(gpu)](
          std::optional<std::string> display, std::shared_ptr<const capture::FrameRateCell> cell) {
        // The setup is filled from copies on each call, so the same function can start the capture
        // again later.
        wgc::CaptureSetup setup;
        setup.desktop = open_desktop;
        setup.gpu = gpu;
        return wgc::start_capture(std::move(display), std::move(cell), std::move(setup));
      };
}

async::Task<StartedScreen> start_screen(const displays::DisplayInfo& display, uint64_t index,
                                        std::string_view base_name, relay::Origin& publish,
                                        const StartCapture& start_capture,
                                        const LocateDisplay& locate) {
  StartedScreen screen;
  screen.display = display;
  screen.index = index;
  // Made before the capture starts, because the capture gets a read-only share of this same cell.
  screen.cell = std::make_shared<capture::FrameRateCell>();
  screen.capture_display = capture_display_of(display.id);

  try {
    // Only the size is wanted now: dropping the receiver ends this capture at its next send, and
    // the screen's pipeline captures again once somebody watches.
    wgc::CaptureStarted first = co_await start_capture(screen.capture_display, screen.cell);
    screen.width = first.width;
    screen.height = first.height;
  } catch (const std::exception& e) {
    throw with_context(fmt::format("couldn't capture {}", display.name), e);
  }

  screen.broadcast_name = broadcast_name(base_name, index);
  try {
    screen.broadcast =
        std::make_shared<relay::BroadcastProducer>(publish.create_broadcast(screen.broadcast_name));
  } catch (const std::exception& e) {
    throw with_context("failed to create broadcast", e);
  }
  screen.catalog = std::make_shared<media::CatalogProducer>(*screen.broadcast);
  screen.stats_track = screen.broadcast->create_track("stats.json");
  screen.cursor_track = screen.broadcast->create_track("cursor.json");
  screen.text_track = screen.broadcast->create_track("text.json");
  // Locating needs the captured size, so it can't move above the capture. With an empty function,
  // rect stays none.
  if (locate) {
    screen.rect = locate(display, screen.width, screen.height);
  }
  screen.colour = capture::colour_space_for_height(screen.height);
  co_return screen;
}

}  // namespace vellora::stream
