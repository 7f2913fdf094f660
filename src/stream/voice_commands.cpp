#include "stream/voice_commands.hpp"

#include "app/app.hpp"
#include "stream/handle.hpp"
#include "voice/listen/policy.hpp"

namespace vellora::stream {

async::Task<void> set_mic_command(app::AppState& state, bool enabled) {
  auto live = co_await state.live.lock();
  if (*live && (*live)->stream) {
    (*live)->stream->controls->modify([enabled](app::LiveControls& c) { c.mic = enabled; });
  }
}

async::Task<void> set_mic_device(app::AppState& state, std::optional<std::string> device) {
  auto live = co_await state.live.lock();
  // Stored in any case; the microphone hears of it only when it differs.
  if (*live && (*live)->mic_device)
    (*live)->mic_device->set(std::move(device));
}

async::Task<void> set_voice_policy(app::AppState& state, std::vector<std::string> blocked,
                                   std::optional<std::vector<std::string>> allowed_only) {
  if (blocked.size() > kMaxPolicyIds)
    blocked.resize(kMaxPolicyIds);
  if (allowed_only && allowed_only->size() > kMaxPolicyIds)
    allowed_only->resize(kMaxPolicyIds);
  auto live = co_await state.live.lock();
  if (*live && (*live)->stream && (*live)->stream->voice_policy)
    (*live)->stream->voice_policy->apply_voice_policy(blocked, allowed_only);
}

}  // namespace vellora::stream
