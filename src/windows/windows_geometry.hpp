#pragma once
// Where the live panel and the chat window go, and how far the main window grows for the live
// view: plain arithmetic over a monitor's work area (physical pixels) and its scale factor, kept
// apart from the window shell so that the numbers can be checked on their own.
#include <cstdint>
#include <optional>

#include "platform/shell/shell.hpp"

namespace vellora::windows {

// The live panel's inner size, logical pixels.
inline constexpr platform::shell::LogicalSize kPanelSize{504, 56};
// The chat window's inner size when there is room for all of it, logical pixels.
inline constexpr platform::shell::LogicalSize kChatSize{360, 760};
// The folded chat window: a small pill.
inline constexpr platform::shell::LogicalSize kFoldedChatSize{112, 56};

using platform::shell::to_pixels;

// The panel centred horizontally with its bottom edge 16 above the bottom of the work area.
platform::shell::PhysicalPosition panel_position(const PhysicalRect& work, double scale);

struct ChatPlacement {
  platform::shell::PhysicalPosition position;
  platform::shell::LogicalSize size;
};

// The chat window's right and top edges 16 inside the work area, and at least 16 left below it.
ChatPlacement chat_placement(const PhysicalRect& work, double scale);

struct FoldPlacement {
  platform::shell::LogicalSize size;
  platform::shell::PhysicalPosition position;
};

// Folding (open false) or unfolding the chat window that sits at `at` (outer, physical) with
// the outer width `outer_width` (physical) and the scale factor `scale`. The right edge stays
// where it is; unfolded near the bottom of the work area the window moves up so that 16 remain
// below it, never above the work area's top. Without a monitor the window is not kept inside
// anything.
FoldPlacement fold_placement(bool open, double scale, platform::shell::PhysicalPosition at,
                             std::int32_t outer_width, const std::optional<PhysicalRect>& work);

// The size (logical) the main window grows to for the live view on a monitor with `work`
// and `monitor_scale`, or none when it is large enough already (no side would grow by more
// than 1).
std::optional<platform::shell::LogicalSize> fit_target(platform::shell::LogicalSize current,
                                                       const PhysicalRect& work,
                                                       double monitor_scale);

}  // namespace vellora::windows
