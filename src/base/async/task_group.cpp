#include "base/async/task_group.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <boost/system/system_error.hpp>

#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "base/async/time.hpp"
#include "base/async/wait_queue.hpp"

namespace vellora::async {

namespace detail {

// One child. Touched only on the group's executor, apart from the set that holds it.
struct ChildSlot {
  asio::cancellation_signal signal;
  bool started = false;
  bool cancelled = false;
  bool ended = false;

  void cancel() {
    if (cancelled || ended)
      return;
    cancelled = true;
    // A child not started yet is dropped when its turn comes; one that has started hears it where
    // it waits.
    if (started)
      signal.emit(asio::cancellation_type::terminal);
  }
};

struct TaskGroupState {
  explicit TaskGroupState(Executor ex) : executor(std::move(ex)) {}

  // Runs `fn` on the executor, at once when the caller is on it already, so that a cancel from a
  // child or the owner takes effect before it returns.
  template <class Fn>
  void on_executor(Fn fn) {
    asio::dispatch(executor, std::move(fn));
  }

  // With the group's lock free: takes `slot` out and counts its end, after its `done` has run,
  // so that a join wakes to every report already made.
  void ended(const std::shared_ptr<ChildSlot>& slot) {
    slot->ended = true;
    std::vector<Joiner> woken;
    {
      std::lock_guard lock(mutex);
      children.erase(slot);
      if (--running == 0)
        woken.swap(joiners);
    }
    for (auto& joiner : woken)
      joiner.wake();
  }

  // A task waiting in join(). It waits on a timer of its own runtime that only its frame holds:
  // a runtime that ends under it destroys the wait and the frame with it, and whatever the frame
  // holds (its owner, often) goes too. A wait parked in the group instead would keep the frame
  // for good, since nobody may touch a waiter whose runtime is gone.
  struct Joiner {
    std::weak_ptr<asio::steady_timer> timer;
    std::shared_ptr<bool> woken;
    // No executor of the joiner's is kept here: a strand's may not be destroyed after its
    // runtime, and this entry may outlive it.
    std::shared_ptr<ContextLife> life;

    void wake() {
      // Held while posting, so that the joiner's runtime cannot start ending in between.
      std::lock_guard lock(life->mutex);
      if (!life->alive)
        return;
      auto waiting = timer.lock();
      if (!waiting)
        return;
      asio::post(waiting->get_executor(), [timer = timer, woken = woken] {
        // On the joiner's own executor, serial with its wait.
        if (auto t = timer.lock()) {
          *woken = true;
          t->cancel();
        }
      });
    }
  };

  Executor executor;
  mutable std::mutex mutex;
  bool closed = false;
  std::exception_ptr first_error;
  std::set<std::shared_ptr<ChildSlot>> children;
  std::size_t running = 0;
  std::vector<Joiner> joiners;
};

}  // namespace detail

void TaskGroup::Child::cancel() const {
  auto group = group_.lock();
  auto slot = slot_.lock();
  if (!group || !slot)
    return;
  group->on_executor([slot] { slot->cancel(); });
}

TaskGroup::TaskGroup(Executor executor)
    : state_(std::make_shared<detail::TaskGroupState>(std::move(executor))) {}

TaskGroup::~TaskGroup() {
  cancel();
}

TaskGroup::Child TaskGroup::spawn(Task<void> task) {
  return start(std::move(task), nullptr, false);
}

TaskGroup::Child TaskGroup::spawn(Task<void> task, Done done) {
  return start(std::move(task), std::move(done), true);
}

TaskGroup::Child TaskGroup::start(Task<void> task, Done done, bool reports) {
  auto slot = std::make_shared<detail::ChildSlot>();
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed)
      return {};
    state_->children.insert(slot);
    ++state_->running;
  }
  auto holder = std::make_shared<Task<void>>(std::move(task));
  auto state = state_;
  // From a fresh handler, never inline: see spawn.hpp.
  asio::post(state->executor, [state, slot, holder, done = std::move(done), reports]() mutable {
    if (slot->cancelled) {
      holder.reset();
      state->ended(slot);
      return;
    }
    slot->started = true;
    asio::co_spawn(
        state->executor, std::move(*holder),
        asio::bind_cancellation_slot(slot->signal.slot(), [state, slot, done = std::move(done),
                                                           reports](std::exception_ptr error) {
          const bool cancelled = error && is_cancellation(error);
          if (reports) {
            if (!cancelled && done)
              done(error);
          } else if (error && !cancelled) {
            std::lock_guard lock(state->mutex);
            if (!state->first_error)
              state->first_error = error;
          }
          state->ended(slot);
        }));
  });
  return Child(state_, slot);
}

void TaskGroup::close() {
  std::lock_guard lock(state_->mutex);
  state_->closed = true;
}

void TaskGroup::cancel() {
  std::vector<std::shared_ptr<detail::ChildSlot>> slots;
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    slots.assign(state_->children.begin(), state_->children.end());
  }
  if (slots.empty())
    return;
  state_->on_executor([slots = std::move(slots)] {
    for (const auto& slot : slots)
      slot->cancel();
  });
}

Task<void> TaskGroup::join() {
  auto state = state_;  // the frame keeps the state while it waits
  close();
  const Executor executor = co_await asio::this_coro::executor;
  for (;;) {
    auto timer =
        std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
    auto woken = std::make_shared<bool>(false);
    {
      std::lock_guard lock(state->mutex);
      if (state->running == 0)
        break;
      // Joins cancelled earlier leave expired entries.
      std::erase_if(state->joiners, [](const auto& j) { return j.timer.expired(); });
      state->joiners.push_back(
          detail::TaskGroupState::Joiner{timer, woken, detail::ContextLifeService::of(executor)});
    }
    boost::system::error_code ec;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    // Not woken by the last child's end: the join itself was cancelled.
    if (!*woken)
      throw boost::system::system_error(ec ? ec : asio::error::operation_aborted);
  }
  std::exception_ptr error;
  {
    std::lock_guard lock(state->mutex);
    error = state->first_error;
  }
  if (error)
    std::rethrow_exception(error);
}

std::size_t TaskGroup::running() const {
  std::lock_guard lock(state_->mutex);
  return state_->running;
}

bool TaskGroup::closed() const {
  std::lock_guard lock(state_->mutex);
  return state_->closed;
}

}  // namespace vellora::async
