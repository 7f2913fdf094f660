#pragma once
// The screens of a running stream, one part of it: each screen's entry in the list the statistics
// read, and its pipeline and other tasks, all children of the part's task group. The set tells its
// owner of the end of the stream's video: the first failure, or the last pipeline's end. Its
// finishing waits for every pipeline; its closing empties the list and closes every broadcast.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/async/time.hpp"
#include "base/async/watched.hpp"
#include "base/expected.hpp"
#include "stream/handle.hpp"
#include "stream/screen.hpp"
#include "stream/screen_pipeline.hpp"
#include "stream/screen_tasks.hpp"
#include "stream/screens.hpp"
#include "stream/stream_part.hpp"

namespace vellora::stream {

class ScreenSet final : public StreamPart, public std::enable_shared_from_this<ScreenSet> {
 public:
  // Hears the end that ends the stream: a pipeline's failure ("capture failed: {screen}: ..."), a
  // screen task's failure, or null once no pipeline is left. Never called once stop() was.
  using Ended = std::function<void(std::exception_ptr)>;

  // `next_index` is the number the next added screen gets. Made on the stream thread, whose
  // executor the set's tasks run on.
  ScreenSet(async::Executor executor, StartScreenTasks start_tasks, StreamShared shared,
            std::uint64_t next_index, Ended ended, async::Clock& clock);

  const std::shared_ptr<ScreenList>& list() const { return list_; }
  const StreamShared& shared() const { return context_.shared; }

  // The number of the next screen to start; never reused.
  std::uint64_t take_index() { return next_index_++; }

  // Lists the started screen and starts its pipeline and its other tasks.
  void add(StartedScreen started);
  // The removed screen's index, or why it cannot be removed (see remove_screen_from_run).
  Expected<std::uint64_t> remove(const std::optional<std::string>& display_id);

  // Empties the list and closes every broadcast.
  void close() override;

 private:
  // Turns every screen's stop switch on. Finishing waits for every pipeline, warning about those
  // that fail.
  void stop_work() override;
  void pipeline_ended(std::uint64_t index, const std::string& screen, std::exception_ptr error);
  void task_ended(std::exception_ptr error);

  StartScreenTasks start_tasks_;
  std::shared_ptr<ScreenList> list_ = std::make_shared<ScreenList>();
  ScreenContext context_;
  std::uint64_t next_index_;
  Ended ended_;
};

}  // namespace vellora::stream
