#pragma once
// What comes and goes with each streamed screen besides its broadcast: the windows the sharer
// sees over a shared display. Started when a screen joins the stream (at go-live or when added)
// and stopped when it is removed; the end of the stream takes every one down at once.
#include <cstdint>
#include <functional>
#include <string>

#include "app/app.hpp"
#include "displays/display_info.hpp"

namespace vellora::stream {

struct ScreenExtras {
  // Screen `index` joined the stream whose granted broadcast name is `base_broadcast`. Must not
  // take the `live` lock (going live still holds it); failures are the hook's own to log.
  std::function<void(app::App& app, const std::string& base_broadcast, std::uint64_t index,
                     const displays::DisplayInfo& display)>
      start;
  // Screen `index` left the stream. Same rules as `start`.
  std::function<void(app::App& app, std::uint64_t index)> stop;
};

}  // namespace vellora::stream
