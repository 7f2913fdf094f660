#pragma once
// The voice's commands: `set_mic` and `set_mic_device` (the live session's microphone switch and
// choice), `set_voice_policy` (whom the sharer may hear) and `list_microphones`. Each answers null
// and changes nothing while nobody is live, except the list, which never needs a session.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "app/dispatch.hpp"
#include "base/async/task.hpp"
#include "platform/audio/audio.hpp"

namespace vellora::stream {

// The most voice ids of each list of a policy that are kept: a room's policy comes from outside
// (the service's room, relayed by a page), so its size is bounded here; ids beyond are dropped.
inline constexpr std::size_t kMaxPolicyIds = 10'000;

async::Task<void> set_mic_command(app::AppState& state, bool enabled);
async::Task<void> set_mic_device(app::AppState& state, std::optional<std::string> device);
async::Task<void> set_voice_policy(app::AppState& state, std::vector<std::string> blocked,
                                   std::optional<std::vector<std::string>> allowed_only);

void attach_voice_commands(app::Dispatcher& dispatcher,
                           std::shared_ptr<platform::audio::Devices> devices);

}  // namespace vellora::stream
