#include "stream/run.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <exception>
#include <utility>
#include <variant>

#include "app/commands.hpp"
#include "base/async/blocking_pool.hpp"
#include "base/async/inbox.hpp"
#include "base/async/task_group.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "base/overloaded.hpp"
#include "platform/audio/speaker.hpp"
#include "platform/transport/notify.hpp"
#include "stream/audio_capture.hpp"
#include "stream/screens.hpp"
#include "stream/stats_loop.hpp"
#include "voice/listen/listen.hpp"
#include "voice/microphone/microphone.hpp"

namespace vellora::stream {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kTarget = log_targets::kStream;
constexpr auto kFinishLimit = std::chrono::seconds(5);

struct PipelineEnded {
  std::uint64_t index = 0;
  std::string screen;
  std::exception_ptr error;
};
struct TaskEnded {
  std::exception_ptr error;
};
struct StatsEnded {
  std::exception_ptr error;
};
struct AddDone {
  std::uint64_t index = 0;
  std::optional<StartedScreen> started;
  std::string error;
  std::shared_ptr<async::OneshotSender<IndexOrError>> answer;
};
struct RemoveAsked {
  RemoveRequest request;
};
struct RelayState {
  bool connected = false;
};
struct RelayEnded {
  std::string cause;
};
struct StopAsked {};
struct CameraEnded {
  std::exception_ptr error;
};
struct CameraError {
  std::string text;
};
struct MicError {
  std::string message;
};
struct MicrophoneEnded {
  std::exception_ptr error;
};
struct ListenerEnded {};

using RunEvent =
    std::variant<PipelineEnded, TaskEnded, StatsEnded, AddDone, RemoveAsked, RelayState, RelayEnded,
                 StopAsked, CameraEnded, CameraError, MicError, MicrophoneEnded, ListenerEnded>;

// What the run's tasks report, served one at a time in order of arrival.
using Events = async::Inbox<RunEvent>;

// The next event; the inbox is closed only once the run has stopped serving it.
async::Task<RunEvent> next_event(Events& events) {
  co_return std::move(*co_await events.next());
}

// Everything the run owns; its tasks keep it alive while they run.
struct Run : std::enable_shared_from_this<Run> {
  Run(RunInputs in, asio::any_io_executor ex) : inputs(std::move(in)), executor(std::move(ex)) {}

  RunInputs inputs;
  asio::any_io_executor executor;
  std::shared_ptr<Events> events = std::make_shared<Events>();
  // Every task of the run; dropped with the run, it cancels those still running.
  async::TaskGroup tasks{executor};
  std::optional<relay::Origin> publish;
  std::optional<relay::Origin> consume;
  std::optional<relay::BroadcastProducer> voice;
  std::shared_ptr<relay::Client> client;
  std::shared_ptr<ScreenList> screens = std::make_shared<ScreenList>();
  ScreenContext context;
  std::shared_ptr<std::atomic<std::uint64_t>> talking =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  std::size_t pipelines = 0;
  bool camera_running = false;
  std::shared_ptr<async::Watched<bool>> camera_stop = std::make_shared<async::Watched<bool>>(false);
  std::shared_ptr<Budget> camera_budget = std::make_shared<Budget>(std::nullopt);
  std::uint64_t next_index = 0;
  std::optional<bool> shown_connected;
  async::Notify add_handled;
  // Screens started at go-live until the reading pool is ready, and the pool once it is (or none).
  std::vector<StartedScreen> waiting;
  std::shared_ptr<redact::ReadingPool> pool = std::make_shared<redact::ReadingPool>();
  // Plays viewers' voices; none without a speaker.
  std::shared_ptr<platform::audio::Speaker> speaker;

  void emit(std::string_view event, const json::Value& payload) const {
    if (inputs.emit)
      inputs.emit(event, payload);
  }

  // Starts `task` as a task of the run; `done` hears how it ended unless it was cancelled or the
  // run is gone.
  template <class Done>
  void spawn(async::Task<void> task, Done done) {
    tasks.spawn(std::move(task), [self = weak_from_this(),
                                  done = std::move(done)](std::exception_ptr error) mutable {
      if (auto run = self.lock())
        done(*run, error);
    });
  }
};

void add_screen_to_run(Run& run, StartedScreen started) {
  auto stop = std::make_shared<async::Watched<bool>>(false);
  ScreenEntry entry;
  entry.index = started.index;
  entry.display_id = started.display.id;
  entry.display_name = started.display.name;
  entry.broadcast_name = started.broadcast_name;
  entry.stats_track = started.stats_track;
  entry.broadcast = started.broadcast;
  entry.stop = stop;
  entry.cell = started.cell;
  entry.rect = started.rect;
  {
    std::lock_guard lock(run.screens->mutex);
    run.screens->entries.push_back(std::move(entry));
  }
  ScreenTasks tasks = run.inputs.screen_hooks.start_tasks(started, run.context, stop);
  ++run.pipelines;
  run.spawn(std::move(tasks.pipeline),
            [index = started.index, name = started.display.name](Run& r, std::exception_ptr e) {
              r.events->post(PipelineEnded{index, name, e});
            });
  for (auto& task : tasks.tasks) {
    run.spawn(std::move(task), [](Run& r, std::exception_ptr e) { r.events->post(TaskEnded{e}); });
  }
}

async::Task<void> watch_stop(std::shared_ptr<Run> run, async::OneshotReceiver<bool> stop) {
  co_await stop.receive();  // a sender dropped unfired counts as a stop
  run->events->post(StopAsked{});
}

async::Task<void> watch_connection(std::shared_ptr<Run> run) {
  auto& connected = run->client->connected();
  auto seen = connected.snapshot();
  if (seen.value)
    run->events->post(RelayState{true});
  for (;;) {
    seen = co_await connected.changed(seen.version);
    run->events->post(RelayState{seen.value});
  }
}

// The relay's bandwidth estimate, shared between the screens and the camera.
async::Task<void> follow_bandwidth(std::shared_ptr<Run> run) {
  auto controls = run->inputs.controls ? run->inputs.controls
                                       : std::make_shared<async::Watched<LiveControls>>();
  co_await camera_bitrate_watch(run->client->bandwidth(), std::move(controls),
                                run->context.shared.screen_budget, run->camera_budget);
}

void start_camera(Run& run) {
  if (!run.inputs.controls)
    return;
  CameraInputs camera;
  camera.publish = &*run.publish;
  camera.controls = run.inputs.controls;
  camera.device = run.inputs.camera_device;
  camera.budget = run.camera_budget;
  camera.epoch = run.inputs.epoch;
  camera.cameras = run.inputs.camera.cameras;
  camera.open_encoder = run.inputs.camera.open_encoder;
  camera.report_error = [weak = run.weak_from_this()](std::string text) {
    if (auto self = weak.lock())
      self->events->post(CameraError{std::move(text)});
  };
  camera.stop = run.camera_stop;
  camera.clock = run.inputs.clock;
  run.camera_running = true;
  auto task = run.inputs.camera.task ? run.inputs.camera.task(std::move(camera))
                                     : camera_task(std::move(camera));
  run.spawn(std::move(task), [](Run& r, std::exception_ptr e) { r.events->post(CameraEnded{e}); });
}

// The text of how a task failed, its contexts and causes joined.
std::string failure_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return error_text(e);
  } catch (...) {
    return "unknown error";
  }
}

void camera_ended(Run& run, const CameraEnded& ended) {
  run.camera_running = false;
  if (!ended.error)
    return;
  const std::string text = failure_text(ended.error);
  log::error(kTarget, "camera stopped", {{"error", text}});
  run.emit(app::kCameraError, device_error(run.inputs.session, text));
}

async::Task<void> watch_relay_end(std::shared_ptr<Run> run) {
  std::string cause = co_await run->client->ended();
  run->events->post(RelayEnded{std::move(cause)});
}

async::Task<void> serve_removals(std::shared_ptr<Run> run) {
  auto requests = run->inputs.remove_requests;
  while (auto request = co_await requests->receive())
    run->events->post(RemoveAsked{std::move(*request)});
}

// Adds are served one at a time: the next start begins only once the run has answered the last.
async::Task<void> serve_adds(std::shared_ptr<Run> run) {
  auto requests = run->inputs.add_requests;
  while (auto request = co_await requests->receive()) {
    AddDone done;
    done.index = run->next_index++;
    done.answer = std::move(request->answer);
    try {
      done.started = co_await start_screen(request->display, done.index, run->inputs.broadcast,
                                           *run->publish, run->inputs.screen_hooks.start_capture,
                                           run->inputs.screen_hooks.locate);
    } catch (const std::exception& e) {
      done.error = error_text(e);
    }
    run->events->post(std::move(done));
    co_await run->add_handled.wait();
  }
}

// The stream's reading pool, or none: the stream then goes on without redaction.
redact::ReadingPool open_pool(const std::function<redact::ReadingPool()>& start) {
  try {
    return start();
  } catch (const Error& e) {
    log::warn(kTarget, "no redaction: secrets on screen won't be covered", {{"error", e.text()}});
  } catch (const std::exception& e) {
    log::warn(kTarget, "starting redaction failed", {{"error", error_text(e)}});
  }
  return nullptr;
}

// Opening the recognisers takes a while (each worker waits for its recogniser), so it happens on
// the pool for blocking work while the run awaits it.
async::Task<redact::ReadingPool> start_pool(std::function<redact::ReadingPool()> start) {
  if (!start)
    co_return nullptr;
  // (Named: g++ 12 mishandles a lambda temporary inside an awaited call.)
  auto open = [start = std::move(start)] { return open_pool(start); };
  co_return co_await async::run_blocking(std::move(open));
}

void answer(const std::shared_ptr<async::OneshotSender<IndexOrError>>& to, IndexOrError value) {
  if (to)
    to->send(std::move(value));
}

// Once the pool has started or failed: the screens chosen at go-live start, then those added.
void start_screens(Run& run, redact::ReadingPool pool) {
  *run.pool = pool;
  run.context.shared.reading_pool = std::move(pool);
  for (auto& screen : run.waiting)
    add_screen_to_run(run, std::move(screen));
  run.waiting.clear();
  if (run.inputs.add_requests)
    run.spawn(serve_adds(run.shared_from_this()), [](Run&, std::exception_ptr) {});
}

// Serves the run's events until one ends it: none for a normal end, else the error.
async::Task<std::exception_ptr> serve(Run& run) {
  async::Clock& clock = *run.inputs.clock;
  for (;;) {
    RunEvent event = co_await next_event(*run.events);
    std::optional<std::exception_ptr> outcome;
    std::visit(
        Overloaded{
            [&](PipelineEnded& ended) {
              --run.pipelines;
              mark_screen_ended(*run.screens, ended.index, clock.now());
              if (ended.error) {
                outcome = std::make_exception_ptr(
                    with_context(ended.screen, ended.error).context("capture failed"));
              } else if (run.pipelines == 0) {
                outcome = std::exception_ptr();
              }
            },
            [&](StatsEnded& ended) {
              outcome =
                  ended.error
                      ? std::make_exception_ptr(with_context("stats track failed", ended.error))
                      : std::exception_ptr();
            },
            [&](TaskEnded& ended) {
              if (ended.error)
                outcome = ended.error;
            },
            [&](AddDone& done) {
              if (done.started) {
                add_screen_to_run(run, std::move(*done.started));
                answer(done.answer, done.index);
              } else {
                answer(done.answer, done.error);
              }
              run.add_handled.notify();
            },
            [&](RemoveAsked& asked) {
              auto result =
                  remove_screen_from_run(*run.screens, asked.request.display_id, clock.now());
              if (auto* index = std::get_if<std::uint64_t>(&result))
                answer(asked.request.answer, *index);
              else
                answer(asked.request.answer, std::get<std::string>(result));
            },
            [&](RelayState& state) {
              if (run.shown_connected == state.connected)
                return;
              run.shown_connected = state.connected;
              run.emit(app::kStreamStatus,
                       stream_status(run.inputs.session, state.connected ? "live" : "connecting"));
            },
            [&](RelayEnded& ended) {
              outcome = std::make_exception_ptr(
                  Error(std::vector<std::string>{"relay connection failed", ended.cause}));
            },
            [&](StopAsked&) { outcome = std::exception_ptr(); },
            [&](CameraEnded& ended) { camera_ended(run, ended); },
            [&](CameraError& error) {
              run.emit(app::kCameraError, device_error(run.inputs.session, error.text));
            },
            [&](MicError& error) {
              run.emit(app::kMicError, device_error(run.inputs.session, error.message));
            },
            [&](MicrophoneEnded& ended) {
              if (!ended.error)
                return;
              std::string text = "the microphone stopped";
              try {
                std::rethrow_exception(ended.error);
              } catch (const std::exception& e) {
                text = error_text(e);
              } catch (...) {
              }
              log::error(kTarget, "microphone stopped", {{"error", text}});
              run.emit(app::kMicError, device_error(run.inputs.session, text));
            },
            [&](ListenerEnded&) { log::warn(kTarget, "stopped listening for viewers' voices"); },
        },
        event);
    if (outcome)
      co_return *outcome;
  }
}

// The speaker for viewers' voices, opened off the stream thread; none when there is no speaker,
// which the interface hears of once.
async::Task<void> open_speaker(std::shared_ptr<Run> run) {
  std::optional<std::string> failure;
  try {
    // (Named: g++ 12 mishandles a lambda temporary inside an awaited call.)
    auto open = [devices = run->inputs.audio] { return platform::audio::Speaker::open(devices); };
    run->speaker = co_await async::run_blocking(std::move(open));
  } catch (const std::exception& e) {
    failure = error_text(e);
  }
  if (failure) {
    log::warn(kTarget, "no speaker; viewers' voices won't play", {{"error", *failure}});
    run->emit(app::kMicError,
              device_error(run->inputs.session,
                           "Couldn't open a speaker, so you won't hear viewers: " + *failure));
  }
}

// The microphone task and the listener for viewers' voices, each polled until it ends.
void start_voice(Run& run) {
  voice::MicrophoneInputs mic;
  mic.origin = run.inputs.epoch;
  mic.controls = run.inputs.controls;
  mic.mic_device = run.inputs.mic_device;
  mic.speaker = run.speaker;
  mic.voice = &*run.voice;
  mic.mic_errors = [weak = run.weak_from_this()](std::string message) {
    if (auto self = weak.lock())
      self->events->post(MicError{std::move(message)});
  };
  mic.devices = run.inputs.audio;
  mic.capture_thread = start_audio_capture_thread;
  mic.clock = run.inputs.clock;
  run.spawn(voice::microphone_task(std::move(mic)),
            [](Run& r, std::exception_ptr e) { r.events->post(MicrophoneEnded{e}); });
  run.spawn(
      voice::listen_to_viewers(run.speaker, *run.consume, run.talking, run.inputs.voice_policy),
      [](Run& r, std::exception_ptr) { r.events->post(ListenerEnded{}); });
}

// Waits until every screen's pipeline has ended, then for the camera, warning about those that
// failed. A camera that ends while the video still finishes is told after it; when the run's
// time for this runs out first, the camera is not reached.
async::Task<void> finish_outputs(Run& run) {
  std::optional<CameraEnded> camera;
  while (run.pipelines > 0) {
    RunEvent event = co_await next_event(*run.events);
    if (auto* ended = std::get_if<PipelineEnded>(&event)) {
      --run.pipelines;
      if (ended->error) {
        log::warn(kTarget, "couldn't finish the video cleanly",
                  {{"error", with_context(ended->screen, ended->error).text()}});
      }
    } else if (auto* camera_end = std::get_if<CameraEnded>(&event)) {
      camera = std::move(*camera_end);
    }
  }
  while (run.camera_running && !camera) {
    RunEvent event = co_await next_event(*run.events);
    if (auto* camera_end = std::get_if<CameraEnded>(&event))
      camera = std::move(*camera_end);
  }
  if (camera) {
    run.camera_running = false;
    if (camera->error) {
      log::warn(kTarget, "couldn't finish the camera cleanly",
                {{"error", failure_text(camera->error)}});
    }
  }
}

}  // namespace

relay::ClientConfig stream_relay_config() {
  relay::ClientConfig config;
  config.reconnect_timeout = std::chrono::milliseconds(0);
  config.consume_prefix = "voices";
  return config;
}

async::Task<void> run_stream(RunInputs inputs) {
  auto executor = co_await asio::this_coro::executor;
  auto run = std::make_shared<Run>(std::move(inputs), executor);
  RunInputs& in = run->inputs;
  run->emit(app::kStreamStatus, stream_status(in.session, "connecting"));
  if (in.screens.empty())
    throw Error("no screen selected");

  run->publish.emplace();
  std::vector<StartedScreen> started;
  for (std::size_t i = 0; i < in.screens.size(); ++i) {
    started.push_back(co_await start_screen(in.screens[i], i, in.broadcast, *run->publish,
                                            in.screen_hooks.start_capture, in.screen_hooks.locate));
  }
  try {
    run->voice.emplace(run->publish->create_broadcast(std::string(kVoiceBroadcast)));
  } catch (const std::exception& e) {
    throw with_context("failed to create the voice broadcast", e);
  }
  run->consume.emplace();
  run->client =
      relay::Client::start(executor, in.relay_url, in.relay, *run->publish, *run->consume);

  StreamShared shared;
  shared.epoch = in.epoch;
  shared.paused = [controls = in.controls] { return controls && controls->get().paused; };
  shared.mirror = in.mirror ? in.mirror : shared.mirror;
  shared.mirror_pictures = in.mirror_pictures;
  shared.redact = [controls = in.controls] { return controls && controls->get().redact; };
  run->context.shared = shared;
  run->context.active_rects = [screens = run->screens] { return active_rects(*screens); };

  // Each step of the start-up is awaited before the next: the screens join the run once the
  // reading pool is there (or known to be missing), so that the statistics, the camera and the
  // voice never report a stream without its screens.
  run->waiting = std::move(started);
  started.clear();
  run->next_index = in.screens.size();
  start_screens(*run, co_await start_pool(in.screen_hooks.reading_pool));

  StatsInputs stats;
  stats.figures = [client = std::weak_ptr<relay::Client>(run->client)]() {
    auto open = client.lock();
    return open ? open->stats() : std::nullopt;
  };
  stats.controls = in.controls;
  stats.pool = [pool = run->pool]() -> std::optional<PoolHealth> {
    if (!*pool)
      return std::nullopt;
    return PoolHealth{(*pool)->broken.load(), (*pool)->failures.load()};
  };
  stats.encoded_bytes = shared.encoded_bytes;
  stats.watched_screens = shared.watched_screens;
  stats.screens = run->screens;
  stats.talking = run->talking;
  stats.speaking = [policy = in.voice_policy] {
    return policy ? policy->speaking_now() : std::vector<std::string>();
  };
  stats.record = in.record;
  stats.emit = [weak = std::weak_ptr<Run>(run)](const StreamStats& sample) {
    auto self = weak.lock();
    if (!self)
      return;
    if (self->inputs.on_stats)
      self->inputs.on_stats(sample);
    self->emit(app::kStreamStats, stream_stats_event(self->inputs.session, sample));
  };
  stats.clock = in.clock;
  run->spawn(stats_loop(std::move(stats)),
             [](Run& r, std::exception_ptr e) { r.events->post(StatsEnded{e}); });
  run->spawn(watch_connection(run), [](Run&, std::exception_ptr) {});
  run->spawn(watch_relay_end(run), [](Run&, std::exception_ptr) {});
  run->spawn(follow_bandwidth(run), [](Run&, std::exception_ptr) {});
  if (in.stop) {
    run->spawn(watch_stop(run, std::move(*in.stop)), [](Run&, std::exception_ptr) {});
    in.stop.reset();
  }
  if (in.remove_requests)
    run->spawn(serve_removals(run), [](Run&, std::exception_ptr) {});
  start_camera(*run);
  if (in.audio) {
    co_await open_speaker(run);
    start_voice(*run);
  }

  std::exception_ptr result = co_await serve(*run);

  // Winding down: every screen stops, the video gets a bounded time to finish, the broadcasts
  // close, then everything else goes.
  stop_screens(*run->screens);
  run->camera_stop->set(true);
  auto finishing = [](std::shared_ptr<Run> r) -> async::Task<void> {
    co_await finish_outputs(*r);
  }(run);
  const bool finished = co_await async::with_timeout(kFinishLimit, std::move(finishing), *in.clock);
  if (!finished)
    log::warn(kTarget, "timed out finishing the video");
  close_screens(*run->screens);
  run->waiting.clear();
  if (run->voice)
    run->voice->close();
  // Every task of the run ends where it waits, and has unwound before what it uses goes; one that
  // does not let go in time is left to the end of the stream thread.
  run->tasks.cancel();
  if (!co_await async::with_timeout(kFinishLimit, run->tasks.join(), *in.clock))
    log::warn(kTarget, "timed out waiting for the stream's tasks to end");
  // The relay client says goodbye to the relay before the stream thread stops.
  if (auto client = std::move(run->client)) {
    client->close();
    if (!co_await async::with_timeout(kFinishLimit, client->ended(), *in.clock))
      log::warn(kTarget, "timed out closing the relay connection");
  }
  run->speaker.reset();
  run->voice.reset();
  if (run->publish)
    run->publish->close();
  if (run->consume)
    run->consume->close();
  if (in.remove_requests)
    in.remove_requests->close();
  if (in.add_requests)
    in.add_requests->close();
  // What no one will serve any more goes here, on the stream thread.
  run->events->close();
  while (run->events->try_next()) {
  }
  if (result)
    std::rethrow_exception(result);
}

}  // namespace vellora::stream
