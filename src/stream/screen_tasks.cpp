/*
 * Turns the platform's factories into the hooks a stream uses to capture, locate and serve its
 * screens. For each started screen the task hook wires three coroutines together: the capture
 * loop, the text track and the cursor track. The loop feeds the text track through a sampler and
 * shares its text store with it, and the loop and the cursor share one stop switch.
 */
#include "stream/screen_tasks.hpp"

#include <exception>
#include <thread>

#include "base/error.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "displays/display_info.hpp"
#include "reading/ocr/engine.hpp"
#include "reading/pool/pool.hpp"
#include "stream/screen_cursor.hpp"
#include "stream/screen_desktop.hpp"

namespace vellora::stream {

namespace {

// On X11 the monitors a window shell reports are the display server's own: the same list.
class DesktopMonitors final : public displays::ShellMonitors {
 public:
  // Keeps only a reference, so the desktop must outlive this object.
  explicit DesktopMonitors(platform::desktop::Desktop& desktop) : desktop_(desktop) {}
  // The monitor the capture takes for the main display, so that the pointer is placed on the
  // picture the viewers see (also on a desktop that marks no monitor primary).
  std::optional<displays::ShellMonitor> primary() override {
    // Without a primary device, or with one that is not in the list, the result is none rather
    // than a guess.
    const std::optional<std::string> device = desktop_.primary_monitor();
    for (const auto& monitor : all_entries()) {
      if (device && monitor.device == *device)
        return as_shell(monitor);
    }
    return std::nullopt;
  }
  std::vector<displays::ShellMonitor> all() override {
    std::vector<displays::ShellMonitor> monitors;
    for (const auto& monitor : all_entries())
      monitors.push_back(as_shell(monitor));
    return monitors;
  }

 private:
  // Collected anew on each call, so monitors that moved or changed are seen.
  std::vector<platform::desktop::MonitorEntry> all_entries() {
    return displays::collect_monitors(desktop_);
  }
  static displays::ShellMonitor as_shell(const platform::desktop::MonitorEntry& entry) {
    return {entry.device,
            {entry.rect.x, entry.rect.y, static_cast<int32_t>(entry.width),
             static_cast<int32_t>(entry.height)}};
  }
  platform::desktop::Desktop& desktop_;
};

}  // namespace

async::Task<void> text_track_task(text::PublisherInputs inputs) {
  try {
    co_await text::publish_text_track(std::move(inputs));
  } catch (const std::exception& e) {
    // Cancellation passes through unchanged; wrapped in the text below, it would no longer be
    // recognised and an ordinary stop would look like a failure.
    if (async::is_cancellation(std::current_exception()))
      throw;
    throw with_context("text track failed", e);
  }
}

// The hooks outlive this call, so each lambda holds its own copy of the factories it needs.
ScreenHooks program_screen_hooks(ScreenPlatform chosen) {
  ScreenHooks hooks;
  hooks.start_capture = desktop_capture(chosen.desktop, chosen.gpu);
  hooks.locate = [open_desktop = chosen.desktop](
                     const displays::DisplayInfo& display, uint32_t width,
                     uint32_t height) -> std::optional<displays::DesktopRect> {
    // The position is optional: any standard exception, even from opening the desktop, gives none
    // instead of failing the caller.
    try {
      auto desktop = open_desktop();
      DesktopMonitors monitors(*desktop);
      return displays::locate_display(*desktop, monitors, display, width, height);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  hooks.reading_pool = [open_recognizer = chosen.recognizer] {
    reading::PoolWork work;
    work.open_engine = [open_recognizer] { return reading::new_ocr_engine(open_recognizer); };
    // `hardware_concurrency` may return 0 when the number is unknown, so `reading_worker_count`
    // has to accept that.
    return reading::start_reading_pool(
        reading::reading_worker_count(std::thread::hardware_concurrency()), std::move(work));
  };
  hooks.start_tasks = [start_capture = hooks.start_capture, open_pointer = chosen.pointer,
                       open_encoder = chosen.encoder, open_desktop = chosen.desktop](
                          const StartedScreen& screen, const ScreenContext& context,
                          std::shared_ptr<async::Watched<bool>> stop) {
    ScreenTasks tasks;
    // The switch is copied here because the cursor's inputs take the last reference further down.
    PipelineInputs inputs =
        pipeline_inputs(screen, context.shared, stop, start_capture, open_encoder);
    if (context.shared.reading_pool)
      inputs.desktop = desktop_link(open_desktop, screen, context.shared.desktop_boxes);
    auto [sampler, samples] = text::new_sampler();
    // Built before `sampler` and `inputs` are moved away below, since it takes the sampler's
    // `wanted` and the loop's text store from them.
    tasks.tasks.push_back(text_track_task(text::PublisherInputs{
        .track = screen.text_track,
        .wanted = sampler.wanted,
        .samples = std::move(samples),
        .text_on = {},
        .redact = context.shared.redact,
        .store = inputs.text_store,
        .pool = context.shared.reading_pool,
    }));
    // The capture loop holds the screen's only sampler: once it ends, so does the text track.
    inputs.sampler = std::move(sampler);
    tasks.pipeline = capture_loop(std::move(inputs));
    CursorInputs cursor;
    cursor.rect = screen.rect;
    cursor.track = screen.cursor_track;
    cursor.epoch = context.shared.epoch;
    // A pointer that cannot be opened is not fatal: it is logged, `cursor.pointer` stays unset,
    // and the cursor task is started all the same.
    try {
      // Read on the stream thread's own connection to the display server.
      cursor.pointer = open_pointer();
    } catch (const std::exception& e) {
      log::warn(log_targets::kStream, "no pointer position; viewers won't see the pointer",
                {{"error", error_text(e)}});
    }
    cursor.active_rects = context.active_rects;
    cursor.paused = context.shared.paused;
    cursor.stop = std::move(stop);
    tasks.tasks.push_back(cursor_track_task(std::move(cursor)));
    return tasks;
  };
  return hooks;
}

}  // namespace vellora::stream
