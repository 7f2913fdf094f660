#pragma once
// The paths the person chose for sharing during this run: those the file dialog answered and
// those dropped on the chat window. Only these may be uploaded, so a page can never make the
// program send a file of its own choosing; and only the very file that was chosen, so a file
// put in its place afterwards (a link to another file, say) is not sent under its name.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.hpp"

namespace vellora::files {

// A file as it was chosen: the path the person saw, and where that path led at that moment.
struct PickedFile {
  std::string path;
  // The path with every link resolved; the file is opened there.
  std::string resolved;
  // Nullopt when the path led to nothing that could be looked at.
  std::optional<FileIdentity> identity;
};

// Looks at the file `path` leads to now.
PickedFile look_at(std::string path);

class PickedPaths {
 public:
  // Looks at each file now: a later change of what a path leads to is refused at upload.
  void add(const std::vector<std::string>& paths);
  std::optional<PickedFile> find(std::string_view path) const;
  bool contains(std::string_view path) const { return find(path).has_value(); }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, PickedFile, std::less<>> paths_;
};

// This run's paths. Process-wide and never destroyed.
PickedPaths& picked_paths();

// "That file wasn't picked for sharing."
inline constexpr std::string_view kNotPicked = "That file wasn't picked for sharing.";

}  // namespace vellora::files
