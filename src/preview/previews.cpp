/*
 * Turns each monitor's current picture into a small JPEG data URL: grab, shrink to at most 640
 * wide, encode. Failures are contained in layers: render_preview throws, preview_entries logs that
 * and goes on to the next monitor, and display_previews catches what is left, such as a desktop
 * that can't be opened, and returns an empty list.
 */
#include "preview/previews.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/error.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "platform/yuv/yuv.hpp"
#include "preview/jpeg.hpp"

namespace vellora::preview {

std::pair<uint32_t, uint32_t> preview_size(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) {
    return {0, 0};  // nothing to show; callers refuse such a monitor first
  }
  const uint32_t w = std::min<uint32_t>(width, 640);
  // Multiplied before dividing, in 64 bits: 1920x1080 gives 1080 * 640 / 1920 = 360. A very flat
  // 5000x5 would come to 0 and is raised to 1, since scale_packed refuses an empty size.
  const uint64_t h = uint64_t{height} * w / width;
  return {w, static_cast<uint32_t>(std::clamp<uint64_t>(h, 1, UINT32_MAX))};
}

std::string render_preview(platform::desktop::Desktop& desktop,
                           const platform::desktop::MonitorEntry& monitor) {
  if (monitor.rect.empty()) {
    throw Error(fmt::format("{} has no area", monitor.device));
  }
  platform::desktop::Picture picture;
  try {
    picture = desktop.grab(monitor);
  } catch (const Error& e) {
    throw e.context(fmt::format("couldn't copy {}", monitor.device));
  }
  const auto [w, h] = preview_size(picture.width, picture.height);
  std::vector<uint8_t> small;
  try {
    small = platform::yuv::scale_packed(
        {picture.bgra.data(), picture.width, picture.height, picture.width * 4}, w, h);
  } catch (const Error&) {
    // Reported in the same words as a failed grab, without the scaler's own reason.
    throw Error(fmt::format("couldn't copy {}", monitor.device));
  }
  return jpeg_data_url(small, w, h, PixelOrder::bgrx);
}

std::vector<PreviewEntry> preview_entries(platform::desktop::Desktop& desktop) {
  std::vector<PreviewEntry> out;
  for (const auto& monitor : desktop.monitors()) {
    // Inside the loop, so that one failing monitor costs only its own entry.
    try {
      out.push_back({"monitor:" + monitor.device, render_preview(desktop, monitor)});
    } catch (const std::exception& e) {
      log::debug(log_targets::kPreview, "no preview",
                 {{"display", monitor.device}, {"error", error_text(e)}});
    }
  }
  return out;
}

std::vector<PreviewEntry> display_previews(const platform::desktop::OpenDesktop& open_desktop) {
  try {
    auto desktop = open_desktop();
    return preview_entries(*desktop);
  } catch (const std::exception& e) {
    // The set-up view asks again every few seconds: this costs the person every preview, so it
    // is a warning, where a single monitor's missing picture is not.
    log::warn(log_targets::kPreview, "no previews", {{"error", error_text(e)}});
    return {};
  }
}

}  // namespace vellora::preview
