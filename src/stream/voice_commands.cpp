#include "stream/voice_commands.hpp"

#include "app/app.hpp"
#include "base/error.hpp"
#include "stream/handle.hpp"
#include "voice/listen/policy.hpp"

namespace vellora::stream {

namespace {

using Report = async::Watched<voice::MicrophoneReport>;

// The first outcome after `seen`: none when the microphone opened, else why it did not.
async::Task<std::optional<std::string>> next_outcome(std::shared_ptr<Report> report,
                                                     std::uint64_t seen) {
  for (;;) {
    auto now = co_await report->changed(seen);
    seen = now.version;
    if (now.value.open)
      co_return std::nullopt;
    if (now.value.failure)
      co_return now.value.failure;
  }
}

}  // namespace

async::Task<void> set_mic_command(app::AppState& state, bool enabled, async::Clock& clock) {
  std::shared_ptr<Report> report;
  std::shared_ptr<async::Watched<app::LiveControls>> controls;
  std::uint64_t seen = 0;
  {
    auto live = co_await state.live.lock();
    if (!*live || !(*live)->stream)
      co_return;
    const auto& stream = *(*live)->stream;
    report = stream.mic_report;
    controls = stream.controls;
    // Taken before the switch moves, so that the outcome of this switching is not missed.
    seen = report->version();
    const app::LiveControls before = controls->get();
    controls->modify([enabled](app::LiveControls& c) { c.mic = enabled; });
    const bool opens = enabled && !before.paused && !(before.mic && report->get().open);
    if (!opens)
      co_return;
  }
  auto outcome = co_await async::with_timeout(kMicOpenLimit, next_outcome(report, seen), clock);
  if (!outcome || !*outcome)
    co_return;
  // Back off: the microphone is not there to be heard.
  controls->modify([](app::LiveControls& c) { c.mic = false; });
  throw Error(**outcome);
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
