#include "stream/screen_tasks.hpp"

#include "base/async/watched.hpp"

namespace vellora::stream {

namespace {

// Holds the screen in the stream until its stop switch turns true.
async::Task<void> until_stopped(std::shared_ptr<async::Watched<bool>> stop) {
  auto seen = stop->snapshot();
  while (!seen.value)
    seen = co_await stop->changed(seen.version);
}

}  // namespace

ScreenHooks program_screen_hooks() {
  ScreenHooks hooks;
  hooks.start_capture = default_start_capture();
  // A screen's capture loop and pointer track are not part of this build yet: the started screen
  // holds its place in the stream (broadcast, catalog, statistics) until it is stopped.
  hooks.start_tasks = [](const StartedScreen&, const ScreenContext&,
                         std::shared_ptr<async::Watched<bool>> stop) {
    ScreenTasks tasks;
    tasks.pipeline = until_stopped(std::move(stop));
    return tasks;
  };
  return hooks;
}

}  // namespace vellora::stream
