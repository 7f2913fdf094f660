#include "stream/run.hpp"

#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <exception>
#include <utility>
#include <variant>
#include <vector>

#include "app/commands.hpp"
#include "base/async/blocking_pool.hpp"
#include "base/async/event_loop.hpp"
#include "base/async/notify.hpp"
#include "base/async/task_group.hpp"
#include "base/error.hpp"
#include "base/expected.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "base/overloaded.hpp"
#include "stream/bandwidth.hpp"
#include "stream/run_events.hpp"
#include "stream/screen_set.hpp"
#include "stream/stats_loop.hpp"
#include "stream/stream_camera.hpp"
#include "stream/stream_part.hpp"
#include "stream/stream_voice.hpp"

namespace vellora::stream {

namespace asio = boost::asio;

namespace {

using namespace run_events;

constexpr std::string_view kTarget = log_targets::kStream;
constexpr auto kFinishLimit = std::chrono::seconds(5);

// Everything the run owns; its parts own their tasks.
struct Run {
  Run(RunInputs in, asio::any_io_executor ex) : inputs(std::move(in)), executor(std::move(ex)) {}

  RunInputs inputs;
  asio::any_io_executor executor;
  // The run's own tasks: the statistics, the watchers of the relay, the stop signal and the
  // requests, and the bandwidth split, each reporting to the run. Dropped with the run, it cancels
  // those still running.
  Events events{executor};
  std::optional<relay::Origin> publish;
  std::optional<relay::Origin> consume;
  std::shared_ptr<relay::Client> client;
  std::shared_ptr<ScreenSet> screens;
  std::shared_ptr<StreamCamera> camera;
  std::shared_ptr<StreamVoice> voice;
  // Every part, in the order they finish: the video, then the camera, then the voice.
  std::vector<std::shared_ptr<StreamPart>> parts;
  std::optional<bool> shown_connected;
  async::Notify add_handled;
  // The answer of the add being started, until the run has given it.
  Answer adding;
  // The stream's reading pool once it has started (or none), for the statistics.
  std::shared_ptr<reading::ReadingPool> pool = std::make_shared<reading::ReadingPool>();

  void emit(std::string_view event, const json::Value& payload) const {
    if (inputs.start.emit)
      inputs.start.emit(event, payload);
  }

  const std::string& session() const { return inputs.start.session; }
};

// The relay's bandwidth estimate, shared between the screens and the camera.
async::Task<void> follow_bandwidth(std::shared_ptr<relay::Client> client,
                                   std::shared_ptr<async::Watched<LiveControls>> controls,
                                   std::shared_ptr<Budget> screens,
                                   std::shared_ptr<Budget> camera) {
  co_await camera_bitrate_watch(client->bandwidth(), std::move(controls), std::move(screens),
                                std::move(camera));
}

// Adds are served one at a time: the next start begins only once the run has answered the last.
// A child of the run's loop, which is cancelled and joined before the run goes.
async::Task<void> serve_adds(Run& run) {
  auto requests = run.inputs.handle.add_requests;
  while (auto request = co_await requests->receive()) {
    run.adding = std::move(request->answer);
    AddDone done;
    done.index = run.screens->take_index();
    try {
      done.started = co_await start_screen(
          request->display, done.index, run.inputs.start.broadcast, *run.publish,
          run.inputs.start.screen_hooks.start_capture, run.inputs.start.screen_hooks.locate);
    } catch (const Error& e) {
      done.error = e;
    } catch (const std::exception& e) {
      done.error = Error(error_text(e));
    }
    run.events.post()(std::move(done));
    co_await run.add_handled.wait();
  }
}

// The stream's reading pool, or none: the stream then goes on without redaction.
reading::ReadingPool open_pool(const std::function<reading::ReadingPool()>& start) {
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
async::Task<reading::ReadingPool> start_pool(std::function<reading::ReadingPool()> start) {
  if (!start)
    co_return nullptr;
  // (Named: g++ 12 mishandles a lambda temporary inside an awaited call.)
  auto open = [start = std::move(start)] { return open_pool(start); };
  co_return co_await async::run_blocking(std::move(open));
}

void answer(const Answer& to, Expected<std::uint64_t> value) {
  if (to)
    to->send(std::move(value));
}

StatsInputs stats_inputs(const std::shared_ptr<Run>& run) {
  const RunInputs& in = run->inputs;
  const StreamShared& shared = run->screens->shared();
  StatsInputs stats;
  stats.figures = [client = std::weak_ptr<relay::Client>(run->client)]() {
    auto open = client.lock();
    return open ? open->stats() : std::nullopt;
  };
  stats.controls = in.handle.controls;
  stats.pool = [pool = run->pool]() -> std::optional<PoolHealth> {
    if (!*pool)
      return std::nullopt;
    return PoolHealth{(*pool)->broken.load(), (*pool)->failures.load()};
  };
  stats.encoded_bytes = shared.encoded_bytes;
  stats.watched_screens = shared.watched_screens;
  stats.screens = run->screens->list();
  stats.talking = run->voice->talking();
  stats.speaking = [policy = in.handle.voice_policy] {
    return policy ? policy->speaking_now() : std::vector<std::string>();
  };
  stats.record = in.start.request.record;
  stats.emit = [weak = std::weak_ptr<Run>(run)](const StreamStats& sample) {
    auto self = weak.lock();
    if (!self)
      return;
    if (self->inputs.on_stats)
      self->inputs.on_stats(sample);
    self->emit(app::kStreamStats, stream_stats_event(self->session(), sample));
  };
  stats.clock = in.clock;
  return stats;
}

// The service of add requests has failed: the add being started and every later one are answered
// with its error instead of waiting for ever.
void adds_failed(Run& run, const std::exception_ptr& failure) {
  const Error error = with_context("couldn't add the screen", failure);
  log::error(kTarget, "serving screen adds failed", {{"error", error.text()}});
  answer(std::exchange(run.adding, nullptr), error);
  run.add_handled.notify();
  if (auto requests = run.inputs.handle.add_requests)
    run.events.watch(refuse(requests, error));
}

void removals_failed(Run& run, const std::exception_ptr& failure) {
  const Error error = with_context("couldn't remove the screen", failure);
  log::error(kTarget, "serving screen removals failed", {{"error", error.text()}});
  if (auto requests = run.inputs.handle.remove_requests)
    run.events.watch(refuse(requests, error));
}

// Serves the run's events until one ends the stream: none for a normal end, else the error (a
// child of the run that failed without an event of its own among them).
async::Task<std::exception_ptr> serve(Run& run) {
  for (;;) {
    std::optional<RunEvent> next;
    try {
      next = co_await run.events.next();
    } catch (...) {
      co_return std::current_exception();
    }
    RunEvent event = std::move(*next);  // never closed while served
    std::optional<std::exception_ptr> outcome;
    std::visit(
        Overloaded{
            [&](StreamEnded& ended) { outcome = ended.error; },
            [&](AddDone& done) {
              if (done.started) {
                run.screens->add(std::move(*done.started));
                answer(std::exchange(run.adding, nullptr), done.index);
              } else {
                answer(std::exchange(run.adding, nullptr), std::move(*done.error));
              }
              run.add_handled.notify();
            },
            [&](AddsFailed& failed) { adds_failed(run, failed.error); },
            [&](RemovalsFailed& failed) { removals_failed(run, failed.error); },
            [&](ChildFailed& failed) {
              log::warn(kTarget, failed.what, {{"error", error_text(failed.error)}});
            },
            [&](RemoveAsked& asked) {
              answer(asked.request.answer, run.screens->remove(asked.request.display_id));
            },
            [&](RelayState& state) {
              if (run.shown_connected == state.connected)
                return;
              run.shown_connected = state.connected;
              run.emit(app::kStreamStatus,
                       stream_status(run.session(), state.connected ? "live" : "connecting"));
            },
            [&](RelayTrouble& trouble) {
              // Said while the relay stays out of reach, with each attempt's reason.
              if (run.shown_connected == true)
                return;
              const auto now = run.inputs.clock->now();
              const auto wait = trouble.trouble.next_try > now ? trouble.trouble.next_try - now
                                                               : async::Duration::zero();
              run.emit(app::kStreamStatus,
                       stream_trouble_status(
                           run.session(), trouble.trouble.error,
                           std::chrono::duration_cast<std::chrono::milliseconds>(wait)));
            },
            [&](CameraError& error) {
              run.emit(app::kCameraError, device_error(run.session(), error.text));
            },
            [&](MicError& error) {
              run.emit(app::kMicError, device_error(run.session(), error.message));
            },
        },
        event);
    if (outcome)
      co_return *outcome;
  }
}

// Winding down: every part stops, the video gets a bounded time to finish and each part after it
// what is left of it, the broadcasts close, then every task of every part goes.
async::Task<void> finish_parts(Run& run) {
  async::Clock& clock = *run.inputs.clock;
  for (const auto& part : run.parts)
    part->stop();
  const async::TimePoint deadline = clock.now() + kFinishLimit;
  // A part is awaited once those before it have finished: when one took all the time, the parts
  // after it are not reached.
  bool finished = true;
  for (const auto& part : run.parts) {
    auto finishing = part->finish(deadline);
    finished = co_await std::move(finishing);
    if (!finished)
      break;
  }
  if (!finished)
    log::warn(kTarget, "timed out finishing the video");
  for (const auto& part : run.parts)
    part->close();
  // Every task ends where it waits, and has unwound before what it uses goes; one that does not
  // let go in time is left to the end of the stream thread.
  run.events.cancel();
  for (const auto& part : run.parts)
    part->cancel();
  auto join_all = [](Run& r) -> async::Task<void> {
    for (const auto& part : r.parts)
      co_await part->join();
    co_await r.events.join();
  };
  auto joining = join_all(run);
  if (!co_await async::with_timeout(kFinishLimit, std::move(joining), clock))
    log::warn(kTarget, "timed out waiting for the stream's tasks to end");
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
  async::Clock& clock = *in.clock;
  const Events::Post post = run->events.post();
  run->emit(app::kStreamStatus, stream_status(in.start.session, "connecting"));
  const auto& chosen = in.start.request.screens;
  if (chosen.empty())
    throw Error("no screen selected");

  run->publish.emplace();
  std::vector<StartedScreen> started;
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    started.push_back(co_await start_screen(chosen[i], i, in.start.broadcast, *run->publish,
                                            in.start.screen_hooks.start_capture,
                                            in.start.screen_hooks.locate));
  }
  // The voice broadcast goes out in every stream, silent without sound devices.
  run->voice = std::make_shared<StreamVoice>(
      executor, *run->publish, [post](std::string message) { post(MicError{std::move(message)}); },
      clock);
  run->consume.emplace();
  run->client = relay::Client::start(executor, in.start.relay_url, in.start.relay, *run->publish,
                                     *run->consume);

  // Each step of the start-up is awaited before the next: the screens join the run once the
  // reading pool is there (or known to be missing), so that the statistics, the camera and the
  // voice never report a stream without its screens.
  reading::ReadingPool pool = co_await start_pool(in.start.screen_hooks.reading_pool);
  *run->pool = pool;
  StreamShared shared = std::move(in.screens);
  shared.reading_pool = std::move(pool);
  run->screens = std::make_shared<ScreenSet>(
      executor, in.start.screen_hooks.start_tasks, std::move(shared), chosen.size(),
      [post](std::exception_ptr error) { post(StreamEnded{error}); }, clock);
  for (auto& screen : started)
    run->screens->add(std::move(screen));
  started.clear();
  if (in.handle.add_requests) {
    run->events.watch(serve_adds(*run),
                      [](std::exception_ptr error) -> RunEvent { return AddsFailed{error}; });
  }

  run->camera = std::make_shared<StreamCamera>(
      executor, [post](std::string text) { post(CameraError{std::move(text)}); }, clock);
  run->parts = {run->screens, run->camera, run->voice};

  run->events.watch(run_stats(post, stats_inputs(run)), ends_stream("stats track failed"));
  run->events.watch(watch_connection(post, run->client), ends_stream("relay connection failed"));
  run->events.watch(watch_trouble(post, run->client), ends_stream("relay connection failed"));
  run->events.watch(watch_relay_end(post, run->client), ends_stream("relay connection failed"));
  run->events.watch(
      follow_bandwidth(run->client, in.handle.controls, run->screens->shared().screen_budget,
                       run->camera->budget()),
      // The encoders keep their last bitrates; the stream is worth more than its split.
      warns("sharing the bandwidth failed"));
  if (in.stop) {
    run->events.watch(watch_stop(post, std::move(*in.stop)),
                      ends_stream("waiting for the stop failed"));
    in.stop.reset();
  }
  if (in.handle.remove_requests) {
    run->events.watch(serve_removals(post, in.handle.remove_requests),
                      [](std::exception_ptr error) -> RunEvent { return RemovalsFailed{error}; });
  }

  CameraInputs camera = std::move(in.camera);
  camera.publish = &*run->publish;
  run->camera->start(std::move(camera), in.start.camera.task);
  if (in.start.audio)
    co_await run->voice->start(std::move(in.voice), *run->consume);

  std::exception_ptr result = co_await serve(*run);
  co_await finish_parts(*run);

  // The relay client says goodbye to the relay before the stream thread stops.
  if (auto client = std::move(run->client)) {
    client->close();
    if (!co_await async::with_timeout(kFinishLimit, client->ended(), clock))
      log::warn(kTarget, "timed out closing the relay connection");
  }
  run->parts.clear();
  run->voice.reset();
  if (run->publish)
    run->publish->close();
  if (run->consume)
    run->consume->close();
  if (in.handle.remove_requests)
    in.handle.remove_requests->close();
  if (in.handle.add_requests)
    in.handle.add_requests->close();
  // What no one will serve any more goes here, on the stream thread.
  run->adding.reset();
  run->events.drain();
  if (result)
    std::rethrow_exception(result);
}

}  // namespace vellora::stream
