#include "main/own_windows.hpp"

#include "platform/x11/excluded_windows.hpp"

namespace vellora::program {

platform::shell::OwnWindows own_windows_left_out_of_capture() {
  // The shell's windows are known by id; what GTK and WebKit open for them (tooltips, menus,
  // the file chooser, dialogs, drag images) is found by the process that made it.
  platform::x11::exclude_this_process_from_capture();
  return {platform::x11::exclude_from_capture, platform::x11::include_in_capture};
}

}  // namespace vellora::program
