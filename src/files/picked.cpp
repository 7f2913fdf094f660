#include "files/picked.hpp"

namespace vellora::files {

void PickedPaths::add(const std::vector<std::string>& paths) {
  std::lock_guard lock(mutex_);
  paths_.insert(paths.begin(), paths.end());
}

bool PickedPaths::contains(std::string_view path) const {
  std::lock_guard lock(mutex_);
  return paths_.find(path) != paths_.end();
}

PickedPaths& picked_paths() {
  static auto* paths = new PickedPaths();
  return *paths;
}

}  // namespace vellora::files
