#pragma once
// Tasks that belong to one owner of the relay layer and end before it does: the owner starts them,
// cancels them together and waits until every one that started has unwound. A task group runs
// them; the wait is on a wake-up point rather than on the group's join, so that a runtime that
// ends while an owner waits takes the owner's frame with it instead of keeping it for good.
// Like the wake-up point, it is for tasks of one runtime thread.
#include <cstddef>
#include <exception>
#include <memory>

#include "base/async/notify.hpp"
#include "base/async/task_group.hpp"

namespace vellora::relay {

class OwnedTasks {
 public:
  explicit OwnedTasks(async::Executor executor) : group_(std::move(executor)) {}

  // Starts `task`; `done` hears how it ended unless it was cancelled (see TaskGroup).
  void spawn(async::Task<void> task, async::TaskGroup::Done done = nullptr) {
    auto counting = counted(state_, std::move(task));
    if (done)
      group_.spawn(std::move(counting), std::move(done));
    else
      group_.spawn(std::move(counting));
  }
  // Refuses further tasks and asks those running to end where they wait; one not started yet
  // never starts.
  void cancel() { group_.cancel(); }
  // Waits until no task that started is still running.
  async::Task<void> ended() {
    auto state = state_;  // the frame keeps it while it waits
    while (state->running > 0)
      co_await state->changed.wait();
  }
  // How many tasks have started and not ended.
  std::size_t running() const { return state_->running; }

 private:
  struct State {
    std::size_t running = 0;
    async::Notify changed;
  };

  // Counts `task` while its body runs. A task whose runtime ends under it is dropped without
  // counting down: no one is left to wait for it then.
  static async::Task<void> counted(std::shared_ptr<State> state, async::Task<void> task) {
    ++state->running;
    std::exception_ptr error;
    try {
      co_await std::move(task);
    } catch (...) {
      error = std::current_exception();
    }
    --state->running;
    state->changed.notify();
    if (error)
      std::rethrow_exception(error);
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
  async::TaskGroup group_;
};

}  // namespace vellora::relay
