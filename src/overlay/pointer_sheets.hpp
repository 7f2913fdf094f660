#pragma once
// The pointer sheets of a live session: over each streamed display a see-through window that
// stays on top, lets the pointer through, is kept out of the shared picture, and shows the viewers'
// pointers and reactions for that screen. Nothing here fails its caller: every problem is logged
// and the stream goes on without that sheet.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/rect.hpp"
#include "displays/display_info.hpp"
#include "displays/locate.hpp"
#include "platform/shell/shell.hpp"

namespace vellora::overlay {

// The sheet's page: "index.html?overlay=" and the screen's broadcast name, form-encoded.
std::string pointer_sheet_page(std::string_view broadcast);

// The position and size of a sheet over `rect` (desktop pixels): rounded, halves away from zero,
// held at the limits of their types (a negative size is 0, a value that is not a number 0).
PhysicalRect sheet_placement(const displays::DesktopRect& rect);

// Where a display of the given capture size lies on the desktop; none when it cannot be found.
// The stream hands in its own way of finding displays; the sheets need nothing else of it.
using LocateDisplay = std::function<std::optional<displays::DesktopRect>(
    const displays::DisplayInfo& display, uint32_t width, uint32_t height)>;

// Opens (or replaces) the sheet "overlay-{index}" of screen `index`, whose broadcast is
// `broadcast`, over the rectangle of `display`.
void open_pointer_sheet(platform::shell::Shell& shell, std::string_view broadcast, uint64_t index,
                        const displays::DisplayInfo& display, const LocateDisplay& locate);

// Takes down the sheet of screen `index`, if there is one.
void close_pointer_sheet(platform::shell::Shell& shell, uint64_t index);

// Takes down every window whose label begins with "overlay-".
void close_pointer_sheets(platform::shell::Shell& shell);

}  // namespace vellora::overlay
