#pragma once
// The desktop window shell: GTK 3 windows with WebKitGTK web views showing the embedded
// interface from the application's own origin.
#include <memory>

#include "platform/shell/shell.hpp"

namespace vellora::shell {

struct GtkShellOptions {
  // Lets WebKitGTK's WebDriver drive the windows. Only when the program is started for it.
  bool automation = false;
};

std::unique_ptr<Shell> make_gtk_shell(GtkShellOptions options);

}  // namespace vellora::shell
