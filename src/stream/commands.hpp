#pragma once
// Every command of a live session: going live and stopping, what is live now and the stream time
// of a chat message, the stream's switches, adding and taking out screens, the camera and the
// voice.
#include <memory>

#include "app/dispatch.hpp"
#include "stream/live_hooks.hpp"

namespace vellora::stream {

// The cameras listed and streamed are `hooks->camera.cameras`, the microphones listed
// `hooks->audio`.
void attach_commands(app::Dispatcher& dispatcher, std::shared_ptr<const LiveHooks> hooks);

}  // namespace vellora::stream
