/*
 * Computes window positions in physical pixels and sizes in logical ones, so a logical length is
 * multiplied by the scale before it is combined with a work area edge. Each placement first
 * replaces an unusable scale. Sums are taken in double, which keeps integer coordinates from
 * overflowing, and are converted to pixels last.
 */
#include "windows/windows_geometry.hpp"

#include <algorithm>
#include <cmath>

namespace vellora::windows {

namespace {

// A scale factor the desktop reports as zero, negative or not a number would turn every size
// into nonsense; such a monitor is treated as unscaled.
double usable_scale(double scale) {
  return std::isfinite(scale) && scale > 0 ? scale : 1.0;
}

}  // namespace

platform::shell::PhysicalPosition panel_position(const PhysicalRect& work, double scale) {
  const double s = usable_scale(scale);
  const double x = work.x + (static_cast<double>(work.w) - kPanelSize.width * s) / 2;
  // 72 is the panel's height of 56 plus the gap of 16: a work area from 0 to 1040 at scale 1 gives
  // y 968.
  const double y = static_cast<double>(work.y) + work.h - 72 * s;
  return {to_pixels(x), to_pixels(y)};
}

ChatPlacement chat_placement(const PhysicalRect& work, double scale) {
  const double s = usable_scale(scale);
  const double x = static_cast<double>(work.x) + work.w - 376 * s;
  const double y = work.y + 16 * s;
  // 32 covers the gaps above and below: 1040 pixels at scale 2 leave 488, and less than 32 gives
  // 0, not a negative height.
  const double height = std::clamp(work.h / s - 32, 0.0, kChatSize.height);
  return {{to_pixels(x), to_pixels(y)}, {kChatSize.width, height}};
}

FoldPlacement fold_placement(bool open, double scale, platform::shell::PhysicalPosition at,
                             std::int32_t outer_width, const std::optional<PhysicalRect>& work) {
  const double f = usable_scale(scale);
  platform::shell::LogicalSize size = kFoldedChatSize;
  double y = at.y;
  if (open) {
    size.width = kChatSize.width;
    size.height = kChatSize.height;
    if (work) {
      size.height = std::clamp(work->h / f - 32, 0.0, kChatSize.height);
      // With a work area from 0 to 1040, scale 1 and a height of 760, the lowest top edge is 264;
      // a window at 900 moves up to it.
      const double lowest = static_cast<double>(work->y) + work->h - (16 + size.height) * f;
      y = std::max<double>(work->y, std::min<double>(at.y, lowest));
    }
  }
  double x = static_cast<double>(at.x) + outer_width - size.width * f;
  if (work)
    x = std::max<double>(x, work->x);
  return {size, {to_pixels(x), to_pixels(y)}};
}

std::optional<platform::shell::LogicalSize> fit_target(platform::shell::LogicalSize current,
                                                       const PhysicalRect& work,
                                                       double monitor_scale) {
  const double s = usable_scale(monitor_scale);
  const platform::shell::LogicalSize target{
      std::max(current.width, std::min(work.w / s - 48, 1280.0)),
      std::max(current.height, std::min(work.h / s - 48, 820.0))};
  if (target.width - current.width <= 1 && target.height - current.height <= 1)
    return std::nullopt;
  return target;
}

}  // namespace vellora::windows
