#pragma once
// The program's own windows that must never appear in a captured picture (live panel, chat,
// pointer sheets). The window shell registers each such top-level X window here by its id when
// it creates it and removes it when it destroys it; captures read the set on every frame and
// rebuild the area such a window covers from the contents of the other windows (Composite).
//
// Where the display server has no Composite, capture_exclusion_supported() is false and the
// shell must not create a window that has to stay out of captures.
#include <cstdint>
#include <vector>

namespace vellora::platform::x11 {

void exclude_from_capture(uint64_t window);
void include_in_capture(uint64_t window);
std::vector<uint64_t> excluded_windows();

// Leaves out, besides the windows registered by id, every window this process makes, whichever
// part of it makes it: the tooltips, menus, dialogs and drag images that toolkits open for the
// registered windows have no id the shell could register. Once on, it stays on.
void exclude_this_process_from_capture();
bool this_process_excluded_from_capture();

// Whether the display server of $DISPLAY can leave windows out of captures.
bool capture_exclusion_supported();

}  // namespace vellora::platform::x11
