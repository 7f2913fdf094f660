#pragma once
// The desktop window shell: GTK 3 windows with WebKitGTK web views showing the embedded
// interface from the application's own origin.
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/shell/shell.hpp"

namespace vellora::platform::shell {

// Told of every window of the program by its X window id: when the window gets one, before it is
// first shown, and when it loses it. The capture keeps these windows out of its pictures.
struct OwnWindows {
  std::function<void(std::uint64_t)> made;
  std::function<void(std::uint64_t)> gone;
};

struct GtkShellOptions {
  // Lets WebKitGTK's WebDriver drive the windows. Only when the program is started for it.
  bool automation = false;
  OwnWindows own_windows;
  WebAcceleration acceleration = WebAcceleration::on_demand;
};

std::unique_ptr<Shell> make_gtk_shell(GtkShellOptions options);

}  // namespace vellora::platform::shell
