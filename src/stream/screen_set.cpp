/*
 * Adding a screen lists it, then spawns its pipeline and side tasks, whose end handlers return
 * here to decide whether the stream's video is over. Only pipelines count as work; side tasks
 * matter only when they fail. The list is shared with other readers and changed under its mutex.
 */
#include "stream/screen_set.hpp"

#include <utility>

#include "base/error.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"

namespace vellora::stream {

namespace {

constexpr std::string_view kTarget = log_targets::kStream;

}  // namespace

ScreenSet::ScreenSet(async::Executor executor, StartScreenTasks start_tasks, StreamShared shared,
                     std::uint64_t next_index, Ended ended, async::Clock& clock)
    : StreamPart(std::move(executor), clock),
      start_tasks_(std::move(start_tasks)),
      next_index_(next_index),
      ended_(std::move(ended)) {
  context_.shared = std::move(shared);
  // Captures the list rather than the set, so the callback stays valid without keeping the set
  // alive.
  context_.active_rects = [list = list_] { return active_rects(*list); };
}

void ScreenSet::add(StartedScreen started) {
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
    std::lock_guard lock(list_->mutex);
    list_->entries.push_back(std::move(entry));
  }
  ScreenTasks made = start_tasks_(started, context_, stop);
  // The handlers hold the set weakly, so a task that ends after the set is gone is ignored.
  auto self = weak_from_this();
  // Counted before the spawn, so the end handler always has a count to take back; a refused spawn
  // takes it back below.
  work_started();
  const auto pipeline = tasks().spawn(
      std::move(made.pipeline),
      [self, index = started.index, name = started.display.name](std::exception_ptr e) {
        if (auto set = self.lock())
          set->pipeline_ended(index, name, e);
      });
  if (!pipeline)
    work_ended();
  for (auto& task : made.tasks) {
    tasks().spawn(std::move(task), [self](std::exception_ptr e) {
      if (auto set = self.lock())
        set->task_ended(e);
    });
  }
}

Expected<std::uint64_t> ScreenSet::remove(const std::optional<std::string>& display_id) {
  return remove_screen_from_run(*list_, display_id, clock().now());
}

void ScreenSet::pipeline_ended(std::uint64_t index, const std::string& screen,
                               std::exception_ptr error) {
  // The entry is marked and the count lowered first, so that the last pipeline to end sees
  // `working()` at 0.
  mark_screen_ended(*list_, index, clock().now());
  work_ended();
  // During a stop, failures are only logged and the owner is not called.
  if (stopping()) {
    if (error) {
      log::warn(kTarget, "couldn't finish the video cleanly",
                {{"error", with_context(screen, error).text()}});
    }
    return;
  }
  if (error)
    ended_(std::make_exception_ptr(with_context(screen, error).context("capture failed")));
  else if (working() == 0)
    ended_(nullptr);
}

void ScreenSet::task_ended(std::exception_ptr error) {
  // A screen's other task that ends without error is let go.
  if (error && !stopping())
    ended_(error);
}

void ScreenSet::stop_work() {
  stop_screens(*list_);
}

void ScreenSet::close() {
  close_screens(*list_);
}

}  // namespace vellora::stream
