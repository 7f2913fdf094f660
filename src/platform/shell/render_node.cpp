#include "platform/shell/render_node.hpp"

#include <unistd.h>

#include <system_error>

namespace vellora::platform::shell {

bool has_render_node(const std::filesystem::path& dri) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(dri, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    // A node this process may not open is no GPU for it: the renderer would fall back to the
    // processor all the same.
    if (name.starts_with("renderD") && ::access(it->path().c_str(), R_OK | W_OK) == 0)
      return true;
  }
  return false;
}

}  // namespace vellora::platform::shell
