#pragma once
// What the commands of a live session use beyond the application: how displays are listed and
// screens, the camera and the voice are made, the relay's settings and the stop step.
#include <functional>
#include <memory>
#include <vector>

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
  // The crash-recovery note the stop step forgets. Shared: a note still being sealed when its
  // go-live has answered keeps it until the keyring is done with it.
  std::shared_ptr<unfinished::LiveNote> note;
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

}  // namespace vellora::stream
