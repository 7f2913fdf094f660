#pragma once
// The voice's commands: `set_mic` and `set_mic_device` (the live session's microphone switch and
// choice) and `set_voice_policy` (whom the sharer may hear). Each answers null and changes nothing
// while nobody is live. (`list_microphones` never needs a session: it is the voice's device list.)
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "base/async/task.hpp"
#include "base/async/time.hpp"

namespace vellora::stream {

// The most voice ids of each list of a policy that are kept: a room's policy comes from outside
// (the service's room, relayed by a page), so its size is bounded here; ids beyond are dropped.
inline constexpr std::size_t kMaxPolicyIds = 10'000;

// How long switching the microphone on waits to hear whether it opened; past it the switch
// stays on and a failure that lasts reaches the interface as a "mic-error".
inline constexpr std::chrono::seconds kMicOpenLimit{10};

// Switching on answers once the microphone opened, and fails with the reason it did not open
// ("Microphone: no microphone found"), leaving the switch off, so that a switch never shows a
// microphone that is not there. Paused, nothing is opened, and the answer is at once.
async::Task<void> set_mic_command(app::AppState& state, bool enabled,
                                  async::Clock& clock = async::monotonic_clock());
async::Task<void> set_mic_device(app::AppState& state, std::optional<std::string> device);
async::Task<void> set_voice_policy(app::AppState& state, std::vector<std::string> blocked,
                                   std::optional<std::vector<std::string>> allowed_only);

}  // namespace vellora::stream
