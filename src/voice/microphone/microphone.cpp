/*
 * Runs a stream's microphone as one coroutine that owns the voice track and reacts to events.
 * Small watchers turn switch flips, device choices, a periodic device check, status updates and
 * the end of the capture thread into entries of one queue. The loop in the task takes them one at
 * a time, so its local state needs no lock. Commands go out through the capture handle, and their
 * effect comes back later as a status. A failure starts a numbered deadline, which a later status
 * may make void.
 */
#include "voice/microphone/microphone.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <exception>
#include <variant>

#include "base/async/event_loop.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "base/overloaded.hpp"
#include "media/producer.hpp"
#include "voice/devices/devices.hpp"

namespace vellora::voice {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kTarget = log_targets::kVoiceMicrophone;

// A null `error` means that the driver ended by itself; otherwise the task throws it on with
// context.
struct CaptureEnded {
  std::exception_ptr error;
};
struct SwitchesChanged {};
struct ChoiceChanged {};
struct CheckTick {};
struct DeadlineReached {
  std::uint64_t failure = 0;
};
struct StatusArrived {
  std::optional<MicrophoneStatus> status;
};

using Event = std::variant<CaptureEnded, SwitchesChanged, ChoiceChanged, CheckTick, DeadlineReached,
                           StatusArrived>;

// What the task's watchers report, handled one at a time in order of arrival.
using Events = async::EventLoop<Event>;

bool capture_wanted(const app::LiveControls& controls) {
  return controls.mic && !controls.paused;
}

void apply_switches(CaptureHandle& handle, const app::LiveControls& controls) {
  if (capture_wanted(controls))
    handle.start();
  else
    handle.stop();
}

// The capture thread until the driver ends; its failure is the loop's CaptureEnded.
async::Task<void> run_capture(Events::Post post, CaptureDriver driver,
                              std::function<async::Task<void>(CaptureDriver)> thread) {
  // If this throws, the post below is skipped, and the handler given to events.watch makes the
  // CaptureEnded with the error in it.
  co_await thread(std::move(driver));
  post(CaptureEnded{});
}

// `event` at every change of `watched` after version `seen`.
template <class Value>
async::Task<void> post_changes(Events::Post post, std::shared_ptr<async::Watched<Value>> watched,
                               std::uint64_t seen, Event event) {
  for (;;) {
    // Waiting from the last seen version catches a change made while the event was being posted.
    // The event carries no value: the loop reads the current one, so a late event can't bring back
    // an old setting.
    const auto now = co_await watched->changed(seen);
    seen = now.version;
    post(event);
  }
}

// A device check at once, then every period; a late tick delays the next by a full period.
async::Task<void> tick(Events::Post post, async::Clock& clock) {
  for (;;) {
    post(CheckTick{});
    co_await clock.sleep_until(async::saturating_add(clock.now(), kDeviceCheck));
  }
}

// Each status of the capture, and their end.
async::Task<void> post_statuses(Events::Post post, std::shared_ptr<StatusStream> stream) {
  for (;;) {
    auto status = co_await stream->next();
    const bool ended = !status;
    post(StatusArrived{std::move(status)});
    if (ended)
      co_return;
  }
}

async::Task<void> post_at(Events::Post post, async::Clock& clock, async::TimePoint at,
                          Event event) {
  // Nothing cancels this wait when the microphone recovers; the loop drops the outdated event by
  // its number.
  co_await clock.sleep_until(at);
  post(std::move(event));
}

struct PendingFailure {
  std::string message;
  async::TimePoint deadline;
  std::uint64_t number = 0;
};

}  // namespace

async::Task<void> microphone_task(MicrophoneInputs in) {
  auto executor = co_await asio::this_coro::executor;
  async::Clock& clock = *in.clock;

  // Set-up, with nothing awaited in between.
  std::optional<media::CatalogProducer> catalog;
  catalog.emplace(*in.voice);
  std::optional<std::string> chosen = in.mic_device->get();
  std::shared_ptr<platform::audio::EchoReference> echo;
  if (in.speaker)
    echo = in.speaker->echo_reference();
  VoiceTrackConfig config;
  config.capture = {MicrophoneSource::microphone(chosen), echo};
  config.origin = in.origin;
  std::optional<VoiceTrack> track;
  try {
    track.emplace(create_voice_track(*in.voice, *catalog, config, in.devices, executor));
  } catch (const std::exception& e) {
    throw with_context("couldn't start the voice track", e);
  }
  CaptureHandle& handle = track->handle;
  // The version in this snapshot goes to post_changes below, so a switch flipped from here on is
  // still reported, although its watcher starts later.
  auto switches = in.controls->snapshot();
  apply_switches(handle, switches.value);
  auto choice = in.mic_device->snapshot();
  chosen = choice.value;
  MicrophoneSource in_use = MicrophoneSource::microphone(chosen);
  std::optional<PendingFailure> pending;
  std::uint64_t failures = 0;

  // The task's watchers, cancelled when the task ends or is dropped; one that fails ends the task
  // with its error.
  Events events(executor);
  // `events` is declared after `track` and so destroyed first: the watchers go before the handle,
  // whose destructor then tells the driver to finish.
  const Events::Post post = events.post();
  events.watch(run_capture(post, std::move(track->driver), in.capture_thread),
               [](std::exception_ptr error) -> Event { return CaptureEnded{error}; });
  events.watch(post_changes(post, in.controls, switches.version, SwitchesChanged{}));
  events.watch(post_changes(post, in.mic_device, choice.version, ChoiceChanged{}));
  events.watch(tick(post, clock));
  events.watch(post_statuses(post, std::make_shared<StatusStream>(handle.statuses())));

  auto tell = [&](bool open, std::optional<std::string> failure) {
    if (!in.report)
      return;
    in.report->modify([&](MicrophoneReport& r) {
      r.open = open;
      r.failure = std::move(failure);
      ++r.attempts;
    });
  };

  auto move_to = [&](MicrophoneSource source) {
    // Passes a copy and keeps the original, so `in_use` is what the handle was last told, and the
    // device check compares against that.
    handle.set_source(source);
    in_use = std::move(source);
  };

  for (;;) {
    Event event = *co_await events.next();  // never closed
    if (auto* ended = std::get_if<CaptureEnded>(&event)) {
      if (ended->error)
        throw with_context("the microphone stopped", ended->error);
      co_return;
    }
    if (std::holds_alternative<SwitchesChanged>(event)) {
      apply_switches(handle, in.controls->get());
    } else if (std::holds_alternative<ChoiceChanged>(event)) {
      chosen = in.mic_device->get();
      move_to(MicrophoneSource::microphone(chosen));
      log::info(kTarget, "microphone chosen", {{"source", in_use.describe()}});
    } else if (std::holds_alternative<CheckTick>(event)) {
      if (!chosen)
        continue;
      std::vector<platform::audio::InputDevice> listed;
      try {
        // `chosen` is written by this loop alone, so it can't change during the wait; a choice
        // made meanwhile stays queued until this check is done.
        listed = co_await list_inputs(in.devices);
      } catch (const std::exception&) {
        continue;  // the next tick tries again
      }
      const bool present = std::any_of(listed.begin(), listed.end(),
                                       [&](const auto& device) { return device.id == *chosen; });
      const bool on_chosen =
          in_use.kind == MicrophoneSource::Kind::microphone && in_use.device == chosen;
      const bool on_default = in_use.kind == MicrophoneSource::Kind::microphone && !in_use.device;
      // Acts on a difference alone, so a steady state doesn't reopen the input at every check.
      // With "usb" chosen and unplugged, the first check moves to the default, later ones find
      // `on_default` true and do nothing, and once "usb" is listed again the source moves back.
      if (present && !on_chosen) {
        log::info(kTarget, "chosen microphone is back", {{"device", *chosen}});
        move_to(MicrophoneSource::microphone(chosen));
      } else if (!present && !on_default) {
        log::warn(kTarget, "chosen microphone disconnected; using the system default",
                  {{"device", *chosen}});
        move_to(MicrophoneSource::microphone(std::nullopt));
      }
    } else if (auto* reached = std::get_if<DeadlineReached>(&event)) {
      // Skips a deadline whose failure is over. If failure 1 comes at 0 s, the microphone is live
      // at 2 s and failure 2 comes at 4 s, the event at 5 s carries 1 and is ignored; the one that
      // counts comes at 9 s.
      if (!pending || pending->number != reached->failure)
        continue;
      const std::string message = std::move(pending->message);
      pending.reset();
      log::warn(kTarget, "microphone didn't recover", {{"error", message}});
      handle.stop();
      in.controls->modify([](app::LiveControls& c) { c.mic = false; });
      if (in.mic_errors)
        in.mic_errors(message);
    } else if (auto* arrived = std::get_if<StatusArrived>(&event)) {
      if (!arrived->status)
        co_return;
      const MicrophoneStatus& status = *arrived->status;
      const std::string name(state_name(status.state));
      switch (status.state) {
        case MicrophoneState::Stopped:
          // After a failure `open` is already false, so its sentence stays in the report. The
          // Stopped sent before the first start isn't counted as an attempt either.
          if (in.report && in.report->get().open)
            tell(false, std::nullopt);
          pending.reset();
          log::debug(kTarget, "microphone", {{"status", name}});
          break;
        case MicrophoneState::Waiting:
          pending.reset();
          log::debug(kTarget, "microphone", {{"status", name}});
          break;
        case MicrophoneState::Live:
          tell(true, std::nullopt);
          pending.reset();
          log::info(kTarget, "microphone live",
                    {{"device", status.device ? status.device->name : std::string()}});
          break;
        case MicrophoneState::Failed: {
          std::string message = status.error ? "Microphone: " + *status.error
                                             : std::string("The microphone stopped working.");
          log::warn(kTarget, "microphone failed", {{"error", message}});
          tell(false, message);
          // The first failure of a run sets the deadline and later ones replace just the sentence.
          // The driver retries after about a second, so failures at 0, 1, 2, 3 and 4 s share the
          // deadline at 5 s.
          if (pending) {
            pending->message = std::move(message);
          } else {
            pending = PendingFailure{std::move(message),
                                     async::saturating_add(clock.now(), kRecoveryTime), ++failures};
            events.watch(post_at(post, clock, pending->deadline, DeadlineReached{pending->number}));
          }
          break;
        }
        // `pending` must survive Starting: a retry passes through it, and clearing it here would
        // push the deadline back with every attempt.
        case MicrophoneState::Starting:
        case MicrophoneState::Ended:
          log::debug(kTarget, "microphone", {{"status", name}});
          break;
      }
    }
  }
}

}  // namespace vellora::voice
