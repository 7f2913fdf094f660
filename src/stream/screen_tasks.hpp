#pragma once
// The seam between the run and what runs for each screen. The run starts a screen
// (start_screen), keeps its entry in the screen list with its stop switch, and asks
// `StartScreenTasks` for the screen's pipeline and its per-screen tasks, which it then polls on
// the stream thread until they end.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/async/task.hpp"
#include "base/async/watched.hpp"
#include "displays/locate.hpp"
#include "gpu/converter.hpp"
#include "platform/desktop/desktop.hpp"
#include "platform/encoder/encoder.hpp"
#include "platform/ocr/recognizer.hpp"
#include "platform/pointer/pointer.hpp"
#include "stream/screen.hpp"
#include "stream/screen_pipeline.hpp"
#include "text/publish/publisher.hpp"

namespace vellora::stream {

// What the run shares with every screen it hands over.
struct ScreenContext {
  StreamShared shared;
  // The desktop rectangles of the active screens, in the order of the screen list.
  std::function<std::vector<std::optional<displays::DesktopRect>>()> active_rects;
};

struct ScreenTasks {
  // The screen's capture loop: ends once its stop switch turns true (the run then counts the
  // screen as gone), or with the error that stopped it.
  async::Task<void> pipeline;
  // The screen's other tasks (pointer track, text track): an error of one ends the stream; one
  // that ends without error is let go.
  std::vector<async::Task<void>> tasks;
};

// Builds the tasks of one started screen; `stop` is the screen's stop switch. Called on the
// stream thread; must not wait.
using StartScreenTasks =
    std::function<ScreenTasks(const StartedScreen& screen, const ScreenContext& context,
                              std::shared_ptr<async::Watched<bool>> stop)>;

// How the run starts screens: the capture that tells a screen's size, where a display lies on
// the desktop, and the tasks of a started screen.
struct ScreenHooks {
  StartCapture start_capture;
  // Empty: no desktop rectangle (no window shell to ask).
  LocateDisplay locate;
  StartScreenTasks start_tasks;
  // Starts the stream's reading pool, blocking until its workers are ready; throws when none
  // could start. Empty: the stream runs without one (no redaction, no text).
  std::function<reading::ReadingPool()> reading_pool;
};

// The platform pieces the program's screens use, chosen where the program is put together.
struct ScreenPlatform {
  platform::desktop::OpenDesktop desktop;
  platform::pointer::OpenPointer pointer;
  platform::encoder::OpenEncoder encoder;
  // Each reading worker of the stream opens its own recogniser.
  platform::ocr::OpenRecognizer recognizer;
  // The captures' GPU converters.
  gpu::GpuConverters gpu;
};

// The screen's text track to its end; its failure reads "text track failed" and the cause.
async::Task<void> text_track_task(text::PublisherInputs inputs);

// The program's screens: the display's own capture, its place on the desktop, and its pipeline
// and pointer track.
ScreenHooks program_screen_hooks(ScreenPlatform chosen);

}  // namespace vellora::stream
