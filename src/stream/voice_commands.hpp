#pragma once
// The voice's commands: `set_mic` and `set_mic_device` (the live session's microphone switch and
// choice) and `set_voice_policy` (whom the sharer may hear). Each answers null and changes nothing
// while nobody is live. (`list_microphones` never needs a session: it is the voice's device list.)
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "base/async/task.hpp"

namespace vellora::stream {

// The most voice ids of each list of a policy that are kept: a room's policy comes from outside
// (the service's room, relayed by a page), so its size is bounded here; ids beyond are dropped.
inline constexpr std::size_t kMaxPolicyIds = 10'000;

async::Task<void> set_mic_command(app::AppState& state, bool enabled);
async::Task<void> set_mic_device(app::AppState& state, std::optional<std::string> device);
async::Task<void> set_voice_policy(app::AppState& state, std::vector<std::string> blocked,
                                   std::optional<std::vector<std::string>> allowed_only);

}  // namespace vellora::stream
