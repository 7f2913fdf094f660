#include "stream/thread.hpp"

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "app/commands.hpp"
#include "base/async/blocking_pool.hpp"
#include "base/async/spawn.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "base/thread_name.hpp"
#include "mirror/mirror.hpp"
#include "platform/memory/memory.hpp"
#include "reading/pool/pool.hpp"
#include "stream/audio_capture.hpp"
#include "stream/run.hpp"
#include "stream/status.hpp"

namespace vellora::stream {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kTarget = log_targets::kStream;
// How long the end of a stream waits for its reading workers to finish their last reading.
constexpr auto kReadersEndLimit = std::chrono::seconds(3);

json::Value screens_json(const std::vector<displays::DisplayInfo>& screens) {
  json::Value list = json::Value::array();
  for (const auto& screen : screens)
    list.push_back(screen.to_json());
  return list;
}

// What the stream thread owns.
struct ThreadWork {
  RunInputs run;
  std::unique_ptr<analytics::Analytics> analytics;
  std::function<void()> after_end;
  std::shared_ptr<std::atomic<bool>> exited;
  std::function<std::unique_ptr<asio::io_context>()> make_runtime;
};

// The stream's runtime, or the system's text of why it could not be built.
std::variant<std::unique_ptr<asio::io_context>, std::string> build_runtime(const ThreadWork& work) {
  try {
    if (work.make_runtime)
      return work.make_runtime();
    return std::make_unique<asio::io_context>(1);
  } catch (const std::exception& e) {
    return error_text(e);
  }
}

void stream_thread(ThreadWork work) {
  name_this_thread("vellora-stream");
  const std::string session = work.run.start.session;
  const EmitEvent emit = work.run.start.emit;
  auto report = [&](const json::Value& status) {
    if (emit)
      emit(app::kStreamStatus, status);
  };
  auto built = build_runtime(work);
  if (auto* failure = std::get_if<std::string>(&built)) {
    // Nothing ran: no analytics and no log, only the end the interface and the clean-up wait for.
    report(stream_error_status(session, *failure));
    if (work.after_end)
      work.after_end();
    work.analytics.reset();
    work.exited->store(true);
    return;
  }
  {
    asio::io_context& io = *std::get<std::unique_ptr<asio::io_context>>(built);
    std::exception_ptr failure;
    analytics::Analytics* analytics = work.analytics.get();
    if (analytics) {
      work.run.on_stats = [analytics](const StreamStats& sample) {
        analytics->record_stats_sample(sample.to_json());
      };
    }
    async::spawn(io.get_executor(), run_stream(std::move(work.run)), [&](std::exception_ptr error) {
      failure = error;
      io.stop();
    });
    io.run();

    std::optional<std::string> chain;
    if (failure) {
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& e) {
        chain = error_text(e);
        if (analytics) {
          analytics->flush_stats();
          analytics->track_stream_ended(&e);
        }
      }
    } else if (analytics) {
      analytics->flush_stats();
      analytics->track_stream_ended(nullptr);
    }
    if (chain) {
      log::error(kTarget, "stream failed", {{"error", *chain}});
      report(stream_error_status(session, *chain));
    } else {
      report(stream_status(session, "ended"));
    }
    if (work.after_end)
      work.after_end();
  }
  // Tasks still parked on the runtime go with it.
  built = std::string();
  work.analytics.reset();
  // Everything the session held is gone once its reading workers have let their recognisers go:
  // the memory goes back to the system, not to the next session.
  reading::wait_for_reading_workers(kReadersEndLimit);
  platform::memory::release_free_memory();
  work.exited->store(true);
}

// Each part's inputs, from what the go-live asked for and the handle the commands keep.
void build_part_inputs(RunInputs& run, const StartedStream& started) {
  const StreamHandle& handle = run.handle;

  StreamShared& screens = run.screens;
  screens.epoch = handle.epoch;
  screens.paused = [controls = handle.controls] { return controls && controls->get().paused; };
  if (handle.mirror)
    screens.mirror = handle.mirror;
  screens.mirror_pictures = handle.mirror_pictures;
  screens.redact = [controls = handle.controls] { return controls && controls->get().redact; };

  CameraInputs& camera = run.camera;
  camera.controls = handle.controls;
  camera.device = started.camera_device;
  camera.epoch = handle.epoch;
  camera.cameras = run.start.camera.cameras;
  camera.open_encoder = run.start.camera.open_encoder;

  voice::MicrophoneInputs& mic = run.voice.microphone;
  mic.origin = handle.epoch;
  mic.controls = handle.controls;
  mic.mic_device = started.mic_device;
  mic.devices = run.start.audio;
  mic.report = handle.mic_report;
  mic.capture_thread = start_audio_capture_thread;
  run.voice.policy = handle.voice_policy;
}

}  // namespace

StartedStream start_stream(StreamStart start) {
  auto [stop_tx, stop_rx] = async::oneshot<bool>();
  auto handle = std::make_shared<StreamHandle>();
  handle->stop_signal = std::make_shared<async::OneshotSender<bool>>(std::move(stop_tx));

  if (start.analytics)
    start.analytics->track_session_live(screens_json(start.request.screens), start.request.record);

  auto [pictures_tx, pictures_rx] = async::mailbox<mirror::MirrorPicture>();
  try {
    mirror::start_mirror_thread(std::move(pictures_rx),
                                [emit = start.emit](const mirror::MirrorEvent& event) {
                                  if (emit)
                                    emit(app::kMirror, event.to_json());
                                });
    handle->mirror_pictures = pictures_tx;
  } catch (const std::exception& e) {
    // The stream goes on; the screen cards just show no pictures.
    log::warn(kTarget, "couldn't start the mirror thread; no pictures of what goes out",
              {{"error", e.what()}});
  }

  handle->controls->set(LiveControls{.mic = start.request.mic, .camera = start.request.camera});
  StartedStream started;
  started.handle = handle;
  started.mic_device = std::make_shared<DeviceChoice>(start.request.mic_device);
  started.camera_device = std::make_shared<DeviceChoice>(start.request.camera_device);

  ThreadWork work;
  work.analytics = std::move(start.analytics);
  work.after_end = std::move(start.after_end);
  work.make_runtime = std::move(start.make_runtime);
  auto exited = std::make_shared<std::atomic<bool>>(false);
  work.exited = exited;
  start.emit = [emit = std::move(start.emit), published = handle->published](
                   std::string_view event, const json::Value& payload) {
    if (event == app::kStreamStatus) {
      const json::Value* state = payload.find("state");
      published->store(state != nullptr && state->is_string() && state->as_string() == "live");
    }
    if (emit)
      emit(event, payload);
  };
  handle->epoch = async::monotonic_clock().now();
  work.run.start = std::move(start);
  work.run.handle = *handle;
  work.run.handle.stop_signal.reset();
  build_part_inputs(work.run, started);
  work.run.stop.emplace(std::move(stop_rx));
  try {
    std::thread thread(stream_thread, std::move(work));
    handle->thread = std::make_shared<StreamThread>(std::move(thread), exited);
  } catch (const std::system_error& e) {
    throw Error(e.what());
  }
  return started;
}

async::Task<void> stop_stream(std::shared_ptr<StreamHandle> handle) {
  if (!handle)
    co_return;
  if (handle->stop_signal)
    handle->stop_signal->send(true);
  if (auto thread = handle->thread) {
    // (Named: g++ 12 mishandles a lambda temporary inside an awaited call.)
    auto join = [thread] { thread->join(); };
    try {
      // Off the runtime's threads, so that none of them blocks.
      co_await async::run_blocking(std::move(join));
    } catch (const std::exception& e) {
      // The outcome of the join does not matter: the thread is gone either way.
      log::debug(kTarget, "the stream thread's end was not awaited", {{"error", error_text(e)}});
    }
  }
}

}  // namespace vellora::stream
