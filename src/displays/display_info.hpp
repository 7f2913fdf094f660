#pragma once
// The displays a person can share: the record the interface, going live and the capture of a
// screen share, and how the list is built from the desktop's monitors.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "base/json.hpp"
#include "platform/desktop/desktop.hpp"

namespace vellora::displays {

using platform::desktop::MonitorEntry;

// Sent to the interface as {"id", "name", "width", "height", "primary"} in that order, `id`
// null for the main-display record; `device` is never sent.
struct DisplayInfo {
  std::string name;
  std::optional<std::string> id;      // "monitor:" followed by the device
  std::optional<std::string> device;  // the monitor's device name; what a capture opens
  uint32_t width = 0;
  uint32_t height = 0;
  bool primary = false;
  friend bool operator==(const DisplayInfo&, const DisplayInfo&) = default;

  json::Value to_json() const;
};

// Stands for the primary display where a request names no display.
DisplayInfo main_display();

// "monitor:" followed by the device name.
std::string display_id(const std::string& device);

// The connected monitors, in the display server's order.
std::vector<MonitorEntry> collect_monitors(platform::desktop::Desktop& desktop);

// Device name -> the name a person recognises: the monitor's product name, or "Built-in display"
// for an internal panel without one. A later output of the same monitor replaces an earlier one.
std::map<std::string, std::string> friendly_display_names(
    const std::vector<platform::desktop::OutputName>& outputs);

// One name per entry, in order: its friendly name, else its device name, else "Display {i + 1}".
std::vector<std::string> display_names(const std::vector<MonitorEntry>& entries,
                                       const std::map<std::string, std::string>& friendly);

// Names that occur more than once get " 1", " 2", ... in list order.
void number_duplicate_names(std::vector<std::string>& names);

// Stable: the primary display first, the others in their order.
void sort_primary_first(std::vector<DisplayInfo>& displays);

// The sorted list of the desktop's displays. A failed name or primary query costs only the
// names or the primary flag.
std::vector<DisplayInfo> enumerate_displays(platform::desktop::Desktop& desktop);

// The display list, the one way every caller builds it: the displays of the desktop
// `open_desktop` opens, or why there are none (the display server cannot be reached). A failure
// is logged here as a warning, whoever asked; each caller then answers as its command does (the
// list_displays command with no display, going live and adding screens with the error).
Expected<std::vector<DisplayInfo>> list_displays(
    const platform::desktop::OpenDesktop& open_desktop);

// True when the text holds nothing but Unicode white space.
bool is_blank(const std::string& text);

}  // namespace vellora::displays
