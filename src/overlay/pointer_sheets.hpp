#pragma once
// The pointer sheets of a live session: over each streamed display a see-through window that
// stays on top, lets the pointer through, is kept out of the shared picture, and shows the viewers'
// pointers and reactions for that screen. Nothing here fails its caller: every problem is logged
// and the stream goes on without that sheet.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/rect.hpp"
#include "displays/display_info.hpp"
#include "platform/shell/shell.hpp"
#include "stream/screen.hpp"

namespace vellora::overlay {

// The sheet's page: "index.html?overlay=" and the screen's broadcast name, form-encoded.
std::string pointer_sheet_page(std::string_view broadcast);

// The position and size of a sheet over `rect` (desktop pixels): rounded, halves away from zero,
// held at the limits of their types (a negative size is 0, a value that is not a number 0).
PhysicalRect sheet_placement(const displays::DesktopRect& rect);

// Opens (or replaces) the sheet "overlay-{index}" of the screen showing `display`, over the
// display's rectangle.
void open_pointer_sheet(shell::Shell& shell, std::string_view base_broadcast, uint64_t index,
                        const displays::DisplayInfo& display, const stream::LocateDisplay& locate);

// Takes down the sheet of screen `index`, if there is one.
void close_pointer_sheet(shell::Shell& shell, uint64_t index);

// Takes down every window whose label begins with "overlay-".
void close_pointer_sheets(shell::Shell& shell);

}  // namespace vellora::overlay
