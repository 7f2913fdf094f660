/*
 * Walks the connected list rather than the request, so an id requested twice doesn't duplicate its
 * display and one that matches no display is dropped silently.
 */
#include "stream/requested_displays.hpp"

#include <algorithm>

namespace vellora::stream {

std::vector<displays::DisplayInfo> keep_requested_displays(
    const std::vector<displays::DisplayInfo>& listed,
    const std::vector<std::optional<std::string>>& requested) {
  std::vector<displays::DisplayInfo> kept;
  for (const auto& display : listed) {
    if (std::find(requested.begin(), requested.end(), display.id) != requested.end())
      kept.push_back(display);
  }
  return kept;
}

}  // namespace vellora::stream
