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
#include "app/dispatch.hpp"
#include "base/async.hpp"
#include "base/json.hpp"
#include "displays/display_info.hpp"
#include "platform/audio/audio.hpp"
#include "stream/camera.hpp"
#include "stream/run.hpp"
#include "stream/screen_extras.hpp"
#include "stream/screen_tasks.hpp"
#include "unfinished/note.hpp"
#include "windows/quit.hpp"

namespace vellora::stream {

// What going live and stopping use beyond the application.
struct LiveHooks {
  // The connected displays, primary first (blocks: called off the runtime's threads).
  std::function<std::vector<displays::DisplayInfo>()> list_displays;
  ScreenHooks screens;
  relay::ClientConfig relay = stream_relay_config();
  // The crash-recovery note the stop step forgets.
  unfinished::LiveNote* note = nullptr;
  // The stop step of a session taken out of the state.
  windows::SessionEnd end;
  // The cameras a stream's camera captures from, and its encoder.
  CameraHooks camera;
  // Whether usage analytics go to the service.
  bool analytics = true;
  // Started and stopped with each screen of the stream.
  ScreenExtras extras;
  // The sound devices of the voice; none: streams go without it.
  std::shared_ptr<platform::audio::Devices> audio;
};

// The program's: the displays and capture of the given desktop, this user's note, the given stop
// step.
LiveHooks program_live_hooks(windows::SessionEnd end, ScreenPlatform chosen);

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

// The screens of a go-live: the main display alone when the request is empty or names it (null),
// else the listed displays the request names, in the list's order. None when none is connected.
std::vector<displays::DisplayInfo> keep_requested_displays(
    const std::vector<displays::DisplayInfo>& listed,
    const std::vector<std::optional<std::string>>& requested);

api::LiveInfo live_info_record(const LiveSession& session);

async::Task<api::LiveInfo> go_live(app::App& app, std::shared_ptr<const LiveHooks> hooks,
                                   GoLiveArgs args);
async::Task<json::Value> stop(app::App& app, std::shared_ptr<const LiveHooks> hooks);
async::Task<std::optional<api::LiveInfo>> live_info(app::AppState& state);
async::Task<std::optional<api::ChatMoment>> chat_moment(app::AppState& state);

void attach_live_commands(app::Dispatcher& dispatcher, std::shared_ptr<const LiveHooks> hooks);

}  // namespace vellora::stream
