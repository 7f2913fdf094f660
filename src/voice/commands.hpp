#pragma once
// The voice's commands: `set_mic` and `set_mic_device` (the live session's microphone switch and
// choice), `set_voice_policy` (whom the sharer may hear) and `list_microphones`. Each answers null
// and changes nothing while nobody is live, except the list, which never needs a session.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/task.hpp"
#include "main/app_state.hpp"
#include "main/dispatch.hpp"
#include "platform/audio/audio.hpp"

namespace vellora::voice {

async::Task<void> set_mic_command(app::AppState& state, bool enabled);
async::Task<void> set_mic_device(app::AppState& state, std::optional<std::string> device);
async::Task<void> set_voice_policy(app::AppState& state, std::vector<std::string> blocked,
                                   std::optional<std::vector<std::string>> allowed_only);

void attach_voice_commands(app::Dispatcher& dispatcher,
                           std::shared_ptr<platform::audio::Devices> devices);

}  // namespace vellora::voice
