/*
 * Takes a free lock at once, or queues the task until release() hands the lock on.
 */
#include "base/async/mutex.hpp"

namespace vellora::async {

Task<AsyncMutex::Guard> AsyncMutex::lock() {
  if (auto guard = try_lock())
    co_return std::move(*guard);
  // async_lock() checks locked_ again under state_, since a release may have come in between.
  co_return co_await async_lock(asio::use_awaitable);
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard lock(state_);
  if (locked_)
    return std::nullopt;
  locked_ = true;
  return Guard(this);
}

std::size_t AsyncMutex::waiting() const {
  std::lock_guard lock(state_);
  return waiters_.size();
}

void AsyncMutex::release() {
  std::unique_lock lock(state_);
  auto* next = waiters_.pop_front();
  if (next == nullptr) {
    locked_ = false;
    return;
  }
  // A Guard destroyed within finish() would re-enter release(), which locks state_ again.
  lock.unlock();
  // The lock stays taken and passes to the oldest waiter.
  next->finish({}, Guard(this));
}

}  // namespace vellora::async
