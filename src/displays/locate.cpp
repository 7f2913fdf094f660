/*
 * Finds where a display lies on the desktop, as a rectangle in floating-point coordinates.
 * locate_display first looks up the device name among the desktop's monitors, then turns to the
 * shell's list and tries name, unique size and finally the index in the id. The order runs from
 * the surest evidence to the weakest, and the first hit ends the search. A failing desktop query
 * only moves the search on, while a failing shell query ends it without a result.
 */
#include "displays/locate.hpp"

#include <charconv>
#include <string_view>

#include "base/error.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"

namespace vellora::displays {
namespace {

DesktopRect rect_of(const ShellMonitor& m) {
  return {static_cast<double>(m.rect.x), static_cast<double>(m.rect.y),
          static_cast<double>(m.rect.w), static_cast<double>(m.rect.h)};
}

// n of "display:{n}": digits only with an optional leading '+', no overflow.
std::optional<uint64_t> display_index(const std::string& id) {
  constexpr std::string_view kPrefix = "display:";
  if (id.rfind(kPrefix, 0) != 0) {
    return std::nullopt;
  }
  std::string_view digits = std::string_view(id).substr(kPrefix.size());
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
  }
  // After the one optional plus a digit must follow, so "display:", "display:+" and "display:++1"
  // give no index.
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') {
    return std::nullopt;
  }
  uint64_t n = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // Checking the end pointer rejects trailing text such as "display:1x"; the error code rejects
  // numbers too large for 64 bits.
  if (error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return n;
}

}  // namespace

std::vector<ShellMonitor> monitors_of_size(const std::vector<ShellMonitor>& monitors,
                                           uint32_t width, uint32_t height) {
  std::vector<ShellMonitor> out;
  for (const auto& m : monitors) {
    // Negative sizes are ruled out before the cast, which would turn -1 into 4294967295.
    if (m.rect.w >= 0 && m.rect.h >= 0 && static_cast<uint32_t>(m.rect.w) == width &&
        static_cast<uint32_t>(m.rect.h) == height) {
      out.push_back(m);
    }
  }
  return out;
}

std::optional<DesktopRect> locate_display(platform::desktop::Desktop& desktop, ShellMonitors& shell,
                                          const DisplayInfo& display, uint32_t width,
                                          uint32_t height) {
  try {
    if (display.device) {
      for (const auto& e : collect_monitors(desktop)) {
        if (e.device == *display.device) {
          return DesktopRect{static_cast<double>(e.rect.x), static_cast<double>(e.rect.y),
                             static_cast<double>(e.rect.w), static_cast<double>(e.rect.h)};
        }
      }
    }
  } catch (const std::exception& e) {
    // The shell's view may still find it.
    log::debug(log_targets::kMain, "couldn't list the monitors", {{"error", error_text(e)}});
  }
  try {
    // A display without an id, like the main_display record, means the primary monitor, so neither
    // size nor index is tried for it.
    if (!display.id) {
      if (auto primary = shell.primary()) {
        return rect_of(*primary);
      }
      return std::nullopt;
    }
    const std::vector<ShellMonitor> all = shell.all();
    if (display.device) {
      for (const auto& m : all) {
        if (m.name && *m.name == *display.device) {
          return rect_of(m);
        }
      }
    }
    // Size decides only when exactly one monitor has it; with two of 1920 x 1080 the choice would
    // be a guess, and the search goes on.
    if (const auto sized = monitors_of_size(all, width, height); sized.size() == 1) {
      return rect_of(sized.front());
    }
    // The index counts from zero: with two monitors "display:1" is the second and "display:2"
    // finds nothing. Ids made by display_id start with "monitor:" and never yield an index.
    if (const auto n = display_index(*display.id); n && *n < all.size()) {
      return rect_of(all[*n]);
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace vellora::displays
