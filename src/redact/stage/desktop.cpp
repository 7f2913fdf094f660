/*
 * Keeps a mailbox of boxes for each placed screen under one mutex: posting files a box with the
 * other screens it reaches, and taking empties one mailbox.
 */
#include "redact/stage/desktop.hpp"

#include <utility>

namespace vellora::redact {

void DesktopBoxes::place(uint64_t screen, const PhysicalRect& display) {
  std::lock_guard lock(mutex_);
  // Placing a screen again replaces only its rectangle; boxes already waiting stay.
  screens_[screen].display = display;
}

void DesktopBoxes::leave(uint64_t screen) {
  std::lock_guard lock(mutex_);
  screens_.erase(screen);
}

void DesktopBoxes::post(uint64_t from, const PhysicalRect& box) {
  std::lock_guard lock(mutex_);
  for (auto& [screen, place] : screens_)
    if (screen != from && overlaps(place.display, box))
      place.waiting.push_back(box);
}

std::vector<PhysicalRect> DesktopBoxes::take(uint64_t screen) {
  std::lock_guard lock(mutex_);
  const auto found = screens_.find(screen);
  if (found == screens_.end())
    return {};
  return std::exchange(found->second.waiting, {});
}

}  // namespace vellora::redact
