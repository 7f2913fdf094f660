#pragma once
// One part of a running stream (the screens, the camera, the voice): its tasks, children of the
// part's own group, and the lifecycle the run drives every part through alike, in this order:
// stop (the part's ends are the finishing's from now on), finish (its work ends within the
// stream's bounded time), close (what it publishes goes), cancel and join (its tasks are gone).
#include <cstddef>

#include "base/async/task.hpp"
#include "base/async/task_group.hpp"
#include "base/async/time.hpp"
#include "base/async/watched.hpp"

namespace vellora::stream {

class StreamPart {
 public:
  StreamPart(async::Executor executor, async::Clock& clock)
      : clock_(clock), tasks_(std::move(executor)) {}
  virtual ~StreamPart() = default;
  StreamPart(const StreamPart&) = delete;
  StreamPart& operator=(const StreamPart&) = delete;

  // Turns the part's stop switches on; from now on how its tasks end is the finishing's.
  void stop() {
    stopping_ = true;
    stop_work();
  }
  // Waits until the work the part finishes has ended, at most until `deadline`; false when the
  // deadline came first.
  virtual async::Task<bool> finish(async::TimePoint deadline);
  // Takes down what the part publishes; viewers see it go.
  virtual void close() {}
  // Asks every task of the part to end where it waits.
  void cancel() { tasks_.cancel(); }
  // Waits until every task of the part has ended.
  async::Task<void> join() { return tasks_.join(); }

 protected:
  virtual void stop_work() {}

  bool stopping() const { return stopping_; }
  async::Clock& clock() const { return clock_; }
  async::TaskGroup& tasks() { return tasks_; }

  // The work finish() waits for: counted up when it starts, down when it ends.
  void work_started() {
    working_.modify([](std::size_t& n) { ++n; });
  }
  void work_ended() {
    working_.modify([](std::size_t& n) { --n; });
  }
  std::size_t working() const { return working_.get(); }

 private:
  async::Clock& clock_;
  async::TaskGroup tasks_;
  async::Watched<std::size_t> working_{0};
  bool stopping_ = false;
};

}  // namespace vellora::stream
