#pragma once
// The one way a task is started without being awaited. It starts from a fresh handler on its
// executor, never inline: a coroutine started straight from inside another one on the same thread
// runs on the caller's stack, which this version of Asio does not survive when the new coroutine
// suspends and is resumed by a nested dispatch.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <memory>
#include <utility>

#include "base/async/task.hpp"

namespace vellora::async {

// Starts `task` on `executor` and does not wait for it; `done` is the completion: it gets the
// exception that escaped the task, or null (asio::detached drops it).
template <class Done>
void spawn(const Executor& executor, Task<void> task, Done done) {
  auto holder = std::make_shared<Task<void>>(std::move(task));
  asio::post(executor, [executor, holder, done = std::move(done)]() mutable {
    asio::co_spawn(executor, std::move(*holder), std::move(done));
  });
}

// The same for a task that reports its own end: what escapes it is dropped.
inline void spawn(const Executor& executor, Task<void> task) {
  async::spawn(executor, std::move(task), asio::detached);
}

}  // namespace vellora::async
