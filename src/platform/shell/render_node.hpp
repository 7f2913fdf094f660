#pragma once
// Whether the machine has a GPU the web views could render with: a DRM render node
// (renderD<n>) in `dri` that this process may open for reading and writing.
#include <filesystem>

namespace vellora::platform::shell {

bool has_render_node(const std::filesystem::path& dri = "/dev/dri");

}  // namespace vellora::platform::shell
