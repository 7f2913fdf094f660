/*
 * Builds the list of displays to share from the desktop's monitors. enumerate_displays takes the
 * monitors, gives each a readable name, numbers the repeated names, marks the primary display and
 * sorts it to the front. Names and monitors are matched by index along the way, so sorting has to
 * stay the last step. list_displays wraps all this and hands a failure back as a value.
 */
#include "displays/display_info.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/error.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "base/unicode.hpp"

namespace vellora::displays {

json::Value DisplayInfo::to_json() const {
  return json::Value::object(
      {{"id", id}, {"name", name}, {"width", width}, {"height", height}, {"primary", primary}});
}

// Carries no id, no device and a size of 0 by 0; locate_display takes the missing id as a request
// for the shell's primary monitor.
DisplayInfo main_display() {
  return DisplayInfo{"Main display", std::nullopt, std::nullopt, 0, 0, true};
}

std::string display_id(const std::string& device) {
  return "monitor:" + device;
}

std::vector<MonitorEntry> collect_monitors(platform::desktop::Desktop& desktop) {
  return desktop.monitors();
}

bool is_blank(const std::string& text) {
  return unicode::trim_white_space(text).empty();
}

std::map<std::string, std::string> friendly_display_names(
    const std::vector<platform::desktop::OutputName>& outputs) {
  std::map<std::string, std::string> names;
  for (const auto& output : outputs) {
    // An external output with a blank product name adds nothing here, which leaves the fallback to
    // display_names.
    if (!is_blank(output.product)) {
      names[output.monitor] = output.product;
    } else if (output.internal) {
      names[output.monitor] = "Built-in display";
    }
  }
  return names;
}

std::vector<std::string> display_names(const std::vector<MonitorEntry>& entries,
                                       const std::map<std::string, std::string>& friendly) {
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string& device = entries[i].device;
    if (auto found = friendly.find(device); found != friendly.end()) {
      names.push_back(found->second);
    } else if (!is_blank(device)) {
      names.push_back(device);
    } else {
      // The number is the position among all monitors, not among the nameless ones: a nameless
      // second monitor is "Display 2" even when the first has a name.
      names.push_back(fmt::format("Display {}", i + 1));
    }
  }
  return names;
}

void number_duplicate_names(std::vector<std::string>& names) {
  // Totals are needed before any renaming, because the first of several equal names gets a number
  // too: "A", "B", "A" becomes "A 1", "B", "A 2".
  std::map<std::string, size_t> total;
  for (const auto& name : names) {
    ++total[name];
  }
  std::map<std::string, size_t> seen;
  for (auto& name : names) {
    if (total[name] > 1) {
      const size_t number = ++seen[name];
      // Both maps are keyed by the unnumbered name, so the name is overwritten only after they
      // have been read.
      name = fmt::format("{} {}", name, number);
    }
  }
}

void sort_primary_first(std::vector<DisplayInfo>& displays) {
  std::stable_sort(
      displays.begin(), displays.end(),
      [](const DisplayInfo& a, const DisplayInfo& b) { return a.primary && !b.primary; });
}

std::vector<DisplayInfo> enumerate_displays(platform::desktop::Desktop& desktop) {
  // Stands outside the try blocks below: without monitors there is no list, so this failure goes
  // to the caller.
  const std::vector<MonitorEntry> entries = collect_monitors(desktop);
  std::map<std::string, std::string> friendly;
  try {
    friendly = friendly_display_names(desktop.output_names());
  } catch (const std::exception&) {
    friendly.clear();
  }
  std::optional<std::string> primary;
  try {
    primary = desktop.primary_monitor();
  } catch (const std::exception&) {
    primary.reset();
  }
  std::vector<std::string> names = display_names(entries, friendly);
  number_duplicate_names(names);
  std::vector<DisplayInfo> out;
  out.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const MonitorEntry& e = entries[i];
    // If the primary query failed or gave nothing, no display is marked and the sort keeps the
    // desktop's order.
    out.push_back(DisplayInfo{std::move(names[i]), display_id(e.device), e.device, e.width,
                              e.height, primary.has_value() && *primary == e.device});
  }
  sort_primary_first(out);
  return out;
}

Expected<std::vector<DisplayInfo>> list_displays(
    const platform::desktop::OpenDesktop& open_desktop) {
  // The list holds its own strings, so it does not depend on the desktop object, which is local to
  // this lambda.
  auto listed = catching([&] {
    auto desktop = open_desktop();
    return enumerate_displays(*desktop);
  });
  if (!listed)
    log::warn(log_targets::kMain, "couldn't list the displays", {{"error", listed.error().text()}});
  return listed;
}

}  // namespace vellora::displays
