#pragma once
// A screen's place on the desktop for its redaction stage: where its display lies on the X
// screen, a picture of any part of that screen beyond the display, and the stream's boxes shared
// between its screens.
#include <memory>
#include <optional>

#include "platform/desktop/desktop.hpp"
#include "redact/stage/desktop.hpp"
#include "stream/screen.hpp"

namespace vellora::stream {

// None when the screen's place is unknown or the desktop cannot be opened (the screen is then
// read alone). Opens the desktop on the calling thread, which every grab must be called on.
std::optional<redact::DesktopLink> desktop_link(const platform::desktop::OpenDesktop& open_desktop,
                                                const StartedScreen& screen,
                                                std::shared_ptr<redact::DesktopBoxes> boxes);

}  // namespace vellora::stream
