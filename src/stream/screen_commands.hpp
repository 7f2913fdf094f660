#pragma once
// Adding displays to a running stream and taking them out again. The commands hand each request
// to the run and wait for its answer without holding the `live` lock, keep the session's list of
// streamed screens in step with the run's, and start or stop the screen's extras.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "base/async.hpp"
#include "stream/live_hooks.hpp"

namespace vellora::stream {

using DisplayIds = std::vector<std::optional<std::string>>;

// Whether two display ids name one display: equal, or one is the main display (no id) and the
// other the primary display's id.
bool same_display(const std::optional<std::string>& a, const std::optional<std::string>& b,
                  const std::optional<std::string>& primary);

// Both answer the ids of the screens streamed afterwards, null for the main display.
async::Task<DisplayIds> add_screens(app::App& app, std::shared_ptr<const LiveHooks> hooks,
                                    DisplayIds requested);
async::Task<DisplayIds> remove_screens(app::App& app, std::shared_ptr<const LiveHooks> hooks,
                                       DisplayIds requested);

}  // namespace vellora::stream
