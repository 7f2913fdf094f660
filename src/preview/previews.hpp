#pragma once
// Small current pictures of every display for the screen cards of the set-up view.
#include <string>
#include <vector>

#include "base/json.hpp"
#include "platform/desktop/desktop.hpp"

namespace vellora::preview {

// Sent to the interface as {"id", "image"} in that order.
struct PreviewEntry {
  std::string id;     // "monitor:" followed by the device, as in the display list
  std::string image;  // "data:image/jpeg;base64,..."

  json::Value to_json() const { return json::Value::object({{"id", id}, {"image", image}}); }
};

// The preview's size for a monitor of width x height: at most 640 wide, the height scaled
// alike (truncated, at least 1).
std::pair<uint32_t, uint32_t> preview_size(uint32_t width, uint32_t height);

// One monitor's preview as a data URL. Throws vellora::Error ("{} has no area", ...).
std::string render_preview(platform::desktop::Desktop& desktop,
                           const platform::desktop::MonitorEntry& monitor);

// Every monitor's preview in the display server's order; a monitor without one is left out.
std::vector<PreviewEntry> preview_entries(platform::desktop::Desktop& desktop);

// The display_previews command: never fails; an unreachable display server gives no previews.
// It blocks for the grabs and encodings, so callers run it off their event loop.
std::vector<PreviewEntry> display_previews(const platform::desktop::OpenDesktop& open_desktop);

}  // namespace vellora::preview
