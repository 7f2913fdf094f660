#pragma once
// The paths the person chose for sharing during this run: those the file dialog answered and
// those dropped on the chat window. Only these may be uploaded, so a page can never make the
// program send a file of its own choosing.
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vellora::files {

class PickedPaths {
 public:
  void add(const std::vector<std::string>& paths);
  bool contains(std::string_view path) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> paths_;
};

// This run's paths. Process-wide and never destroyed.
PickedPaths& picked_paths();

// "That file wasn't picked for sharing."
inline constexpr std::string_view kNotPicked = "That file wasn't picked for sharing.";

}  // namespace vellora::files
