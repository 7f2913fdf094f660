#include "main/own_windows.hpp"

#include "platform/x11/excluded_windows.hpp"

namespace vellora::program {

shell::OwnWindows own_windows_left_out_of_capture() {
  return {platform::x11::exclude_from_capture, platform::x11::include_in_capture};
}

}  // namespace vellora::program
