#pragma once
// The run's list of screens: one entry per screen handed to the run, active until it is removed
// or its pipeline ends, then lingering (still written to by the statistics) until it is dropped
// or the run ends.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/async/time.hpp"
#include "base/async/watched.hpp"
#include "base/expected.hpp"
#include "capture/frame_rate_cell.hpp"
#include "displays/locate.hpp"
#include "relay/model.hpp"

namespace vellora::stream {

struct ScreenEntry {
  std::uint64_t index = 0;
  std::optional<std::string> display_id;
  std::string display_name;
  std::string broadcast_name;
  relay::TrackProducer stats_track;
  // Set when the screen was removed or its pipeline ended; none while active.
  std::optional<async::TimePoint> removed_at;
  std::shared_ptr<relay::BroadcastProducer> broadcast;
  std::shared_ptr<async::Watched<bool>> stop;
  std::shared_ptr<capture::FrameRateCell> cell;
  std::optional<displays::DesktopRect> rect;

  bool active() const { return !removed_at.has_value(); }
};

// Only ever touched on the stream thread, but the lock keeps each change whole for readers that
// may come from elsewhere; never held across a wait.
struct ScreenList {
  std::mutex mutex;
  std::vector<ScreenEntry> entries;
};

// "that screen isn't being streamed" / "it's the only screen being streamed; stop streaming
// instead", or the removed screen's index. The entry stays, inactive, with its stop switch on.
Expected<std::uint64_t> remove_screen_from_run(ScreenList& screens,
                                               const std::optional<std::string>& display_id,
                                               async::TimePoint now);

// Marks the screen of `index` gone (its pipeline ended) so it is neither listed nor counted as
// the last working screen.
void mark_screen_ended(ScreenList& screens, std::uint64_t index, async::TimePoint now);

// Turns every screen's stop switch on, removed ones included.
void stop_screens(ScreenList& screens);

// Empties the list and closes every screen's broadcast.
void close_screens(ScreenList& screens);

// The desktop rectangles of the active screens, in list order.
std::vector<std::optional<displays::DesktopRect>> active_rects(ScreenList& screens);

}  // namespace vellora::stream
