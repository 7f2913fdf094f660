/*
 * Keeps the shared screen list in step as screens are removed, end by themselves or go down with
 * the run. Removing or ending a screen stamps its entry with a time and leaves it in place, while
 * closing empties the list. Each function takes the list's mutex itself, so call none of them with
 * it held.
 */
#include "stream/screens.hpp"

#include <algorithm>

namespace vellora::stream {

Expected<std::uint64_t> remove_screen_from_run(ScreenList& screens,
                                               const std::optional<std::string>& display_id,
                                               async::TimePoint now) {
  std::lock_guard lock(screens.mutex);
  const auto active = std::count_if(screens.entries.begin(), screens.entries.end(),
                                    [](const ScreenEntry& e) { return e.active(); });
  auto found =
      std::find_if(screens.entries.begin(), screens.entries.end(),
                   [&](const ScreenEntry& e) { return e.active() && e.display_id == display_id; });
  if (found == screens.entries.end())
    return Error("that screen isn't being streamed");
  // Checked after the search, so an unknown display gets the first error even when one screen is
  // left.
  if (active < 2)
    return Error("it's the only screen being streamed; stop streaming instead");
  found->removed_at = now;
  if (found->stop)
    found->stop->set(true);
  return found->index;
}

void mark_screen_ended(ScreenList& screens, std::uint64_t index, async::TimePoint now) {
  std::lock_guard lock(screens.mutex);
  for (auto& entry : screens.entries) {
    // An entry already removed keeps its earlier time: removed at 100 s with its pipeline ending
    // at 103 s, it lingers from 100 s.
    if (entry.index == index && entry.active())
      entry.removed_at = now;
  }
}

void stop_screens(ScreenList& screens) {
  std::lock_guard lock(screens.mutex);
  for (auto& entry : screens.entries) {
    if (entry.stop)
      entry.stop->set(true);
  }
}

void close_screens(ScreenList& screens) {
  std::vector<ScreenEntry> taken;
  {
    std::lock_guard lock(screens.mutex);
    // Moved out so that the broadcasts are closed below with the mutex released.
    taken = std::move(screens.entries);
    screens.entries.clear();
  }
  for (auto& entry : taken) {
    if (entry.broadcast)
      entry.broadcast->close();
  }
}

std::vector<std::optional<displays::DesktopRect>> active_rects(ScreenList& screens) {
  std::lock_guard lock(screens.mutex);
  std::vector<std::optional<displays::DesktopRect>> rects;
  for (const auto& entry : screens.entries) {
    if (entry.active())
      rects.push_back(entry.rect);
  }
  return rects;
}

}  // namespace vellora::stream
