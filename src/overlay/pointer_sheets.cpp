/*
 * Opens a click-through window over a display and takes it down again. Nothing is stored here: the
 * label made from the index is the only link between opening and closing, and each call looks the
 * window up in the shell by it. Errors thrown by the shell are caught and logged, so a caller is
 * not told that a sheet is missing.
 */
#include "overlay/pointer_sheets.hpp"

#include <fmt/format.h>

#include <cmath>
#include <exception>
#include <limits>

#include "base/error.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "base/window_labels.hpp"

namespace vellora::overlay {

namespace {

constexpr std::string_view kTarget = log_targets::kOverlay;
constexpr std::string_view kTitle = "Vellora pointers";

// The bytes that form encoding leaves as they are; pointer_sheet_page turns a space into + and
// escapes the others.
bool stays_in_form(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
         c == '-' || c == '.' || c == '_';
}

int32_t size_pixels(double value) {
  // NaN needs its own test because it compares false with everything and would slip past the
  // second one.
  if (std::isnan(value) || value <= 0)
    return 0;
  return platform::shell::to_pixels(value);
}

// Takes a window down at once; throws the shell's error.
void take_down(platform::shell::Window& window) {
  window.close();
}

}  // namespace

std::string pointer_sheet_page(std::string_view broadcast) {
  std::string page = "index.html?overlay=";
  // Goes byte by byte, unsigned, so a UTF-8 character becomes several escapes: "a é" gives
  // a+%C3%A9.
  for (const unsigned char c : broadcast) {
    if (stays_in_form(c)) {
      page += static_cast<char>(c);
    } else if (c == ' ') {
      page += '+';
    } else {
      page += fmt::format("%{:02X}", c);
    }
  }
  return page;
}

// Only the sizes are held at 0 or more; a position may be negative, as for a display left of the
// main one.
PhysicalRect sheet_placement(const displays::DesktopRect& rect) {
  return {platform::shell::to_pixels(rect.x), platform::shell::to_pixels(rect.y),
          size_pixels(rect.w), size_pixels(rect.h)};
}

void open_pointer_sheet(platform::shell::Shell& shell, std::string_view broadcast, uint64_t index,
                        const displays::DisplayInfo& display, const LocateDisplay& locate) {
  std::optional<displays::DesktopRect> rect;
  // An empty locate leaves rect unset and ends in the same warning as a display that was not
  // found.
  if (locate)
    rect = locate(display, display.width, display.height);
  if (!rect) {
    log::warn(kTarget, "couldn't place a pointer sheet: no monitor matched",
              {{"screen", display.name}});
    return;
  }
  const std::string label = window_labels::pointer_sheet(index);
  auto failed = [&](const std::exception& e) {
    log::warn(kTarget, "couldn't open the pointer sheet",
              {{"error", error_text(e)}, {"screen", display.name}});
  };
  try {
    // A sheet left under this label must go first, as the label is how the new one will be found.
    // If it cannot be closed, no new one is opened.
    if (auto old = shell.window(label))
      take_down(*old);
  } catch (const std::exception& e) {
    failed(e);
    return;
  }
  const PhysicalRect place = sheet_placement(*rect);
  std::shared_ptr<platform::shell::Window> sheet;
  try {
    platform::shell::WindowOptions options = platform::shell::secondary_window(
        label, pointer_sheet_page(broadcast), std::string(kTitle),
        {static_cast<double>(place.w), static_cast<double>(place.h)});
    // The sheet lies over the whole display: the sharer's clicks must reach what is under it,
    // and where no compositing manager could blend it, it would black the display out instead.
    options.ignore_cursor_events = true;
    options.needs_compositor = true;
    // A sheet opens at every go-live and goes at its end: the next one takes over its web view.
    options.kept_for_reuse = true;
    sheet = shell.create_window(options);
  } catch (const std::exception& e) {
    failed(e);
    return;
  }
  try {
    // The window is moved before its scale is asked for, since the scale can differ between
    // displays. set_size gets pixels divided by that scale: 2880 pixels at 2.0 become 1440.
    // Showing comes last, so the sheet is not seen in the wrong place or size.
    sheet->set_position({place.x, place.y});
    const double scale = sheet->scale_factor();
    sheet->set_size({place.w / scale, place.h / scale});
    sheet->show();
  } catch (const std::exception& e) {
    // A sheet that could not be placed must not stay open. This inner try keeps a second error
    // from escaping and hiding the first, which is still logged below.
    try {
      take_down(*sheet);
    } catch (const std::exception& down) {
      // The sheet is already gone or going; nothing more to do about it.
      log::debug(kTarget, "couldn't take down the pointer sheet", {{"error", error_text(down)}});
    }
    failed(e);
  }
}

void close_pointer_sheet(platform::shell::Shell& shell, uint64_t index) {
  const std::string label = window_labels::pointer_sheet(index);
  try {
    // No window under the label means there is nothing to do, so closing twice does no harm.
    if (auto sheet = shell.window(label))
      take_down(*sheet);
  } catch (const std::exception& e) {
    log::warn(kTarget, "couldn't take a pointer sheet down",
              {{"error", error_text(e)}, {"label", label}});
  }
}

void close_pointer_sheets(platform::shell::Shell& shell) {
  std::vector<std::string> labels;
  try {
    // The labels are copied out before any window is closed, so the loop does not walk a list that
    // closing changes.
    labels = shell.window_labels();
  } catch (const std::exception& e) {
    log::warn(kTarget, "couldn't take a pointer sheet down", {{"error", error_text(e)}});
    return;
  }
  for (const std::string& label : labels) {
    if (!window_labels::is_pointer_sheet(label))
      continue;
    // Each sheet has its own try, so one that fails to close does not keep the rest open.
    try {
      if (auto sheet = shell.window(label))
        take_down(*sheet);
    } catch (const std::exception& e) {
      log::warn(kTarget, "couldn't take a pointer sheet down",
                {{"error", error_text(e)}, {"label", label}});
    }
  }
}

}  // namespace vellora::overlay
