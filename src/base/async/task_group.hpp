#pragma once
// A group of child tasks that belong to one owner: the owner starts them with spawn(), cancels
// them together with cancel() (or one by one through the handle spawn gives), and waits until all
// of them have ended with join(). The first error that escapes a child without a `done` of its
// own is the group's; join() rethrows it once every child has ended.
//
// Every child runs on the group's executor, which must be serial (a strand, or a runtime with one
// thread): cancellation slots are not thread-safe, so a child and whoever cancels it share it.
// spawn(), cancel() and a handle's cancel() are for code on that executor; running() may be used
// from anywhere, and join() from a task on any serial executor.
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>

#include "base/async/task.hpp"

namespace vellora::async {

namespace detail {
struct TaskGroupState;
struct ChildSlot;
}  // namespace detail

class TaskGroup {
 public:
  // Hears how a child ended: null when it returned, else what escaped it. Not called for a child
  // that ended by being cancelled, nor for one cancelled before it started.
  using Done = std::function<void(std::exception_ptr)>;

  // One child, for cancelling it alone; empty for a child refused by a closed group.
  class Child {
   public:
    Child() = default;
    // Asks the child to end where it waits; nothing once it has ended.
    void cancel() const;
    explicit operator bool() const noexcept { return !slot_.expired(); }

   private:
    friend class TaskGroup;
    Child(std::weak_ptr<detail::TaskGroupState> group, std::weak_ptr<detail::ChildSlot> slot)
        : group_(std::move(group)), slot_(std::move(slot)) {}
    std::weak_ptr<detail::TaskGroupState> group_;
    std::weak_ptr<detail::ChildSlot> slot_;
  };

  explicit TaskGroup(Executor executor);
  // Cancels the children still running and does not wait for them: each ends where it waits, and
  // what they report after that reaches nobody but their own `done`.
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Starts `task` as a child from a fresh handler on the group's executor. A closed group refuses
  // it: the task is destroyed unstarted and the handle is empty.
  Child spawn(Task<void> task);
  // The same; `done` handles the child's end, so its error is not the group's.
  Child spawn(Task<void> task, Done done);

  // Refuses further children; those running go on.
  void close();
  // Closes the group and asks every child to end where it waits; a child not started yet never
  // starts.
  void cancel();
  // Closes the group and waits until every child has ended; rethrows the group's first error.
  // Cancelling the wait leaves the children running. A runtime that ends while a task waits here
  // destroys that task's frame, as any other wait of the runtime's.
  Task<void> join();

  // How many children have not ended yet.
  std::size_t running() const;
  bool closed() const;

 private:
  Child start(Task<void> task, Done done, bool reports);

  std::shared_ptr<detail::TaskGroupState> state_;
};

}  // namespace vellora::async
