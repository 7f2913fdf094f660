/*
 * Records each chosen path with the file it led to at that moment, in a mutex-guarded map searched
 * by the exact path text.
 */
#include "files/picked.hpp"

#include <stdlib.h>

#include <memory>
#include <utility>

namespace vellora::files {

PickedFile look_at(std::string path) {
  PickedFile file{std::move(path), {}, std::nullopt};
  const std::unique_ptr<char, decltype(&::free)> resolved(::realpath(file.path.c_str(), nullptr),
                                                          &::free);
  if (!resolved) {
    // The identity stays nullopt here, and the upload refuses such an entry.
    file.resolved = file.path;
    return file;
  }
  file.resolved = resolved.get();
  file.identity = identity_of(file.resolved);
  return file;
}

void PickedPaths::add(const std::vector<std::string>& paths) {
  std::vector<PickedFile> looked;
  looked.reserve(paths.size());
  // The file system is consulted before the lock is taken, so a slow disk does not hold up find().
  for (const auto& path : paths)
    looked.push_back(look_at(path));
  std::lock_guard lock(mutex_);
  for (auto& file : looked) {
    const std::string key = file.path;
    // Picking a path again replaces its earlier identity.
    paths_.insert_or_assign(key, std::move(file));
  }
}

std::optional<PickedFile> PickedPaths::find(std::string_view path) const {
  std::lock_guard lock(mutex_);
  const auto found = paths_.find(path);
  if (found == paths_.end())
    return std::nullopt;
  return found->second;
}

PickedPaths& picked_paths() {
  static auto* paths = new PickedPaths();
  return *paths;
}

}  // namespace vellora::files
