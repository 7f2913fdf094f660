#pragma once
// The screens of a running stream: each screen's entry in the list the statistics read, and its
// pipeline and other tasks, all children of the set's own task group. The set tells its owner of
// the end of the stream's video: the first failure, or the last pipeline's end.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/async/task.hpp"
#include "base/async/task_group.hpp"
#include "base/async/time.hpp"
#include "base/async/watched.hpp"
#include "stream/handle.hpp"
#include "stream/screen.hpp"
#include "stream/screen_pipeline.hpp"
#include "stream/screen_tasks.hpp"
#include "stream/screens.hpp"

namespace vellora::stream {

class ScreenSet : public std::enable_shared_from_this<ScreenSet> {
 public:
  // Hears the end that ends the stream: a pipeline's failure ("capture failed: {screen}: ..."), a
  // screen task's failure, or null once no pipeline is left. Never called once stop() was.
  using Ended = std::function<void(std::exception_ptr)>;

  // `next_index` is the number the next added screen gets. Made on the stream thread, whose
  // executor the set's tasks run on.
  ScreenSet(async::Executor executor, StartScreenTasks start_tasks, StreamShared shared,
            std::uint64_t next_index, Ended ended, async::Clock& clock);
  ScreenSet(const ScreenSet&) = delete;
  ScreenSet& operator=(const ScreenSet&) = delete;

  const std::shared_ptr<ScreenList>& list() const { return list_; }
  const StreamShared& shared() const { return context_.shared; }

  // The number of the next screen to start; never reused.
  std::uint64_t take_index() { return next_index_++; }

  // Lists the started screen and starts its pipeline and its other tasks.
  void add(StartedScreen started);
  // The removed screen's index, or why it cannot be removed (see remove_screen_from_run).
  IndexOrError remove(const std::optional<std::string>& display_id);

  // Turns every screen's stop switch on; from now on the ends are the finishing's.
  void stop();
  // Waits until every pipeline has ended, warning about those that failed; false when `limit`
  // passed first.
  async::Task<bool> finish(async::Duration limit);
  // Empties the list, closes every broadcast and cancels the tasks still running.
  void close();
  // Waits until every task of the set has ended.
  async::Task<void> join() { return tasks_.join(); }

 private:
  void pipeline_ended(std::uint64_t index, const std::string& screen, std::exception_ptr error);
  void task_ended(std::exception_ptr error);

  StartScreenTasks start_tasks_;
  std::shared_ptr<ScreenList> list_ = std::make_shared<ScreenList>();
  ScreenContext context_;
  std::uint64_t next_index_;
  Ended ended_;
  async::Clock& clock_;
  async::TaskGroup tasks_;
  // The pipelines that have not ended yet.
  async::Watched<std::size_t> pipelines_{0};
  bool stopping_ = false;
};

}  // namespace vellora::stream
