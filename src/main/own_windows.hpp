#pragma once
// The program's windows as the screen capture must know them: every window the shell makes, and
// every other window this process maps, is left out of every captured picture for as long as it
// exists.
#include "platform/shell/gtk_shell.hpp"

namespace vellora::program {

platform::shell::OwnWindows own_windows_left_out_of_capture();

}  // namespace vellora::program
