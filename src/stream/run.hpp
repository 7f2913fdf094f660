#pragma once
// The body of one live stream, run to its end on the stream thread: it starts the chosen screens,
// the voice broadcast and the relay session, then serves everything that happens while live (a
// request to add or remove a screen, the relay coming and going, what the camera and the
// microphone tell the sharer) one at a time until the first end that ends the stream (a screen's
// failure or the last screen's end, the statistics failing, the relay ending, the stop signal),
// and winds each part down within a bounded time.
#include <functional>
#include <memory>
#include <optional>

#include "base/async/channel.hpp"
#include "base/async/task.hpp"
#include "base/async/time.hpp"
#include "stream/camera.hpp"
#include "stream/screen_pipeline.hpp"
#include "stream/start.hpp"
#include "stream/status.hpp"
#include "stream/stream_voice.hpp"

namespace vellora::stream {

// What the run is given: what the go-live asked for, the handle's shared parts, and each part's
// inputs, built where the stream goes live.
struct RunInputs {
  // What the go-live asked for; the stream thread keeps its analytics, clean-up and runtime.
  StreamStart start;
  // A copy of the commands' handle, whose parts it shares: the live switches, the request
  // queues, the mirror, the voice policy and stream time 0. It holds neither the stop signal
  // (dropped unfired, that ends the run) nor the thread.
  StreamHandle handle;
  // What the screens share; the run adds the reading pool once it has started.
  StreamShared screens;
  // The camera's; the run adds where it publishes, the part its budget, stop switch, report and
  // clock.
  CameraInputs camera;
  // The voice's; none of it is used without sound devices.
  VoiceInputs voice;
  std::optional<async::OneshotReceiver<bool>> stop;
  // Sees every statistics sample (analytics).
  std::function<void(const StreamStats&)> on_stats;
  async::Clock* clock = &async::monotonic_clock();
};

// Runs the stream to its end: returns after a stop or when no screen is left, throws the error
// that ended it ("no screen selected", a screen's start error, "capture failed: ...", "stats
// track failed: ...", "relay connection failed: ...", ...). Run it on a single-threaded
// executor.
async::Task<void> run_stream(RunInputs inputs);

}  // namespace vellora::stream
