#pragma once
// A screen's "cursor.json" track: where the pointer is, as fractions of this screen, and which
// streamed screen it is on. Sampled every 16 ms; a frame goes out on a change or after a second
// without one, and a new group opens at most once a second.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/task.hpp"
#include "base/async/time.hpp"
#include "base/async/watched.hpp"
#include "displays/locate.hpp"
#include "platform/pointer/pointer.hpp"
#include "relay/model.hpp"

namespace vellora::stream {

struct CursorInputs {
  // This screen's place on the desktop; none when it could not be found.
  std::optional<displays::DesktopRect> rect;
  relay::TrackProducer track;
  async::TimePoint epoch{};
  // Asked on every tick, on the stream thread's own connection to the display server.
  std::shared_ptr<platform::pointer::PointerReader> pointer;
  // The rectangles of the active screens, in the order of the screen list.
  std::function<std::vector<std::optional<displays::DesktopRect>>()> active_rects;
  // Reads the `paused` switch of the live controls; absent = never paused.
  std::function<bool()> paused;
  // The screen's stop switch.
  std::shared_ptr<async::Watched<bool>> stop;
  async::Clock* clock = &async::monotonic_clock();
};

// One frame's text: {"t":..,"x":..,"y":..,"on":..} with one decimal for t and four for x and y.
std::string cursor_frame_json(double t_ms, std::optional<std::pair<double, double>> position,
                              std::optional<uint64_t> on);

// Writes the track until the stop switch turns true; fails with "cursor track failed" and the
// cause when the track cannot be written.
async::Task<void> cursor_track_task(CursorInputs inputs);

}  // namespace vellora::stream
