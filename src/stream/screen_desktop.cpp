/*
 * Gives a screen's redaction stage a link to the whole desktop, or none when the desktop can't be
 * used. The desktop is opened once, and the grab function stored in the link shares ownership of
 * it, so it stays open as long as the link is kept. Each grab clips the wanted area, takes the
 * picture and converts it to I420 in the screen's own colour space.
 */
#include "stream/screen_desktop.hpp"

#include <cmath>

#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "gpu/bgra_to_i420.hpp"

namespace vellora::stream {

std::optional<redact::DesktopLink> desktop_link(const platform::desktop::OpenDesktop& open_desktop,
                                                const StartedScreen& screen,
                                                std::shared_ptr<redact::DesktopBoxes> boxes) {
  if (!open_desktop || !screen.rect || !boxes)
    return std::nullopt;
  std::shared_ptr<platform::desktop::Desktop> desktop;
  redact::DesktopLink link;
  try {
    desktop = open_desktop();
    link.screen = desktop->screen_area();
  } catch (const std::exception& e) {
    // A failure is logged and not passed on, so the screen goes on without the link.
    log::warn(log_targets::kRedact, "redaction reads this display alone",
              {{"screen", screen.display.name}, {"error", error_text(e)}});
    return std::nullopt;
  }
  const displays::DesktopRect& r = *screen.rect;
  // The position is rounded to whole pixels, so 1919.6 becomes 1920. The size comes from the
  // capture, not from the rectangle.
  link.display = PhysicalRect{int32_t(std::lround(r.x)), int32_t(std::lround(r.y)),
                              int32_t(screen.width), int32_t(screen.height)};
  link.id = screen.index;
  link.boxes = std::move(boxes);
  const PhysicalRect whole = link.screen;
  const ColourSpace colour = screen.colour;
  link.grab = [desktop, whole,
               colour](const PhysicalRect& area) -> std::optional<redact::DesktopStrip> {
    PhysicalRect want = intersection(area, whole);
    // I420 halves the colour planes in both directions, so odd sizes are cut by one: 101 becomes
    // 100, and a strip 1 pixel wide becomes 0 and ends in none.
    want.w &= ~1;
    want.h &= ~1;
    if (want.empty())
      return std::nullopt;
    PhysicalRect taken{};
    const platform::desktop::Picture picture = desktop->grab_area(want, taken);
    // The strip is labelled with `taken`, so it must match what was asked for. The buffer must
    // hold 4 bytes for each pixel, because the conversion reads that much; the product is computed
    // in size_t so that it doesn't wrap at 32 bits.
    if (taken != want || picture.width != uint32_t(want.w) || picture.height != uint32_t(want.h) ||
        picture.bgra.size() < size_t(picture.width) * picture.height * 4)
      return std::nullopt;
    capture::CapturedFrame frame = gpu::empty_i420_frame(picture.width, picture.height);
    gpu::bgra_to_i420(picture.bgra.data(), picture.width * 4, picture.width, picture.height, colour,
                      gpu::i420_planes(frame));
    return redact::DesktopStrip{
        std::make_shared<const std::vector<uint8_t>>(std::move(frame.pixels)), taken};
  };
  return link;
}

}  // namespace vellora::stream
