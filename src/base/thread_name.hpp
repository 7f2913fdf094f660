#pragma once
// Naming the calling thread as debuggers, top and the crash reports show it. The C library's
// call lives here, below every module that starts threads (the runtime among them), so that the
// one door to it is shared by all.
#include <string_view>

namespace vellora {

// Linux keeps 15 bytes of a thread's name and refuses a longer one outright: a longer `name` is
// cut to its first 15 bytes, so the thread is still named.
void name_this_thread(std::string_view name);

}  // namespace vellora
