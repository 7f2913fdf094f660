#pragma once
// The commands around a live session: going live, stopping, what is live now and the stream time
// of a chat message.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/records/live.hpp"
#include "app/app.hpp"
#include "base/async.hpp"
#include "base/json.hpp"
#include "displays/display_info.hpp"
#include "stream/live_hooks.hpp"
#include "stream/requested_displays.hpp"
#include "windows/quit.hpp"

namespace vellora::stream {

// The program's: the displays and capture of the given desktop, the given note of this user and
// stop step.
LiveHooks program_live_hooks(windows::SessionEnd end, ScreenPlatform chosen,
                             std::shared_ptr<unfinished::LiveNote> note);

struct GoLiveArgs {
  // Null entries stand for the main display.
  std::vector<std::optional<std::string>> displays;
  bool record = false;
  bool mic = false;
  std::optional<std::string> mic_device;
  bool camera = false;
  std::optional<std::string> camera_device;
  std::optional<std::string> scheduled;
};

api::LiveInfo live_info_record(const LiveSession& session);

async::Task<api::LiveInfo> go_live(app::App& app, std::shared_ptr<const LiveHooks> hooks,
                                   GoLiveArgs args);
async::Task<json::Value> stop(app::App& app, std::shared_ptr<const LiveHooks> hooks);
async::Task<std::optional<api::LiveInfo>> live_info(app::AppState& state);
async::Task<std::optional<api::ChatMoment>> chat_moment(app::AppState& state);

}  // namespace vellora::stream
