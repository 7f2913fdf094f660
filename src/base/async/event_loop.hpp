#pragma once
// One owner's event loop: watchers, each a child task of the loop, post what they see to the
// loop's inbox, and the owner visits the events one at a time in order of arrival. A watcher's
// error is never lost: it reaches the loop in its turn among the events, as the event its
// `failed` makes of it, or else thrown by next(). Dropped, the loop cancels its watchers.
//
// The watchers run on the loop's executor, which must be serial (see TaskGroup); posting is
// thread-safe and never waits, so callbacks from other threads may post too.
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "base/async/inbox.hpp"
#include "base/async/task.hpp"
#include "base/async/task_group.hpp"

namespace vellora::async {

template <class Event>
class EventLoop {
  // A watcher's error without an event of its own; next() throws it.
  struct Failure {
    std::exception_ptr error;
  };
  using Item = std::variant<Event, Failure>;
  using Queue = Inbox<Item>;

 public:
  // How a watcher (or anyone) posts to the loop; cheap to copy, never waits, and keeps nothing
  // but the inbox alive. False once the loop is closed (the event is dropped).
  class Post {
   public:
    bool operator()(Event event) const { return queue_->post(Item(std::move(event))); }

   private:
    friend class EventLoop;
    explicit Post(std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {}
    std::shared_ptr<Queue> queue_;
  };

  // Makes the loop's event of a watcher's error.
  using Failed = std::function<Event(std::exception_ptr)>;

  explicit EventLoop(Executor executor) : watchers_(std::move(executor)) {}
  // Closes the inbox; the group cancels the watchers still running.
  ~EventLoop() { queue_->close(); }
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  Post post() const { return Post(queue_); }

  // Starts `watcher` as a child of the loop; when it throws, next() throws its error in its turn.
  TaskGroup::Child watch(Task<void> watcher) {
    return watchers_.spawn(std::move(watcher), [queue = weak()](std::exception_ptr error) {
      if (auto open = queue.lock(); open && error)
        open->post(Item(Failure{error}));
    });
  }
  // The same; `failed` turns its error into an event, visited in its turn like any other.
  TaskGroup::Child watch(Task<void> watcher, Failed failed) {
    return watchers_.spawn(std::move(watcher),
                           [queue = weak(), failed = std::move(failed)](std::exception_ptr error) {
                             if (auto open = queue.lock(); open && error)
                               open->post(Item(failed(error)));
                           });
  }

  // The oldest event, waiting while there is none; throws a watcher's error that has no event of
  // its own in its turn; nullopt once the loop is closed and empty.
  Task<std::optional<Event>> next() {
    std::optional<Item> item = co_await queue_->next();
    co_return take(std::move(item));
  }
  // The oldest event if there is one now; never waits.
  std::optional<Event> try_next() { return take(queue_->try_next()); }

  // Refuses further posts; what is queued stays for next().
  void close() { queue_->close(); }
  // Refuses further posts and drops what is queued, here and now (on the owner's thread).
  void drain() {
    queue_->close();
    while (queue_->try_next()) {
    }
  }
  // Asks every watcher to end where it waits.
  void cancel() { watchers_.cancel(); }
  // Waits until every watcher has ended.
  Task<void> join() { return watchers_.join(); }

 private:
  std::weak_ptr<Queue> weak() const { return queue_; }

  static std::optional<Event> take(std::optional<Item> item) {
    if (!item)
      return std::nullopt;
    if (auto* failure = std::get_if<Failure>(&*item))
      std::rethrow_exception(failure->error);
    return std::get<Event>(std::move(*item));
  }

  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
  TaskGroup watchers_;
};

}  // namespace vellora::async
