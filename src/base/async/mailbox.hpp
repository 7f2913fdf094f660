#pragma once
// A mailbox: room for one message between a plain thread and a task or thread: any number of
// senders, one receiver, which either blocks (receive) or awaits (next). Frames go in with
// try_send, which drops the message when the place is taken, so a producer never waits for a slow
// consumer; final messages go in with send, which waits for the place. Dropping the receiver closes
// the mailbox; dropping every sender ends it once the waiting message has been taken.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/async_result.hpp>

#include "base/async/task.hpp"
#include "base/async/wait_queue.hpp"

namespace vellora::async {

enum class TrySend { sent, full, closed };

namespace detail {

template <typename T>
struct MailboxSlot {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<T> value;
  int senders = 0;
  bool receiver_gone = false;
  // A receiving task parked in next(); a message goes straight to it.
  detail::WaitQueue<std::optional<T>> awaiting{mutex};

  // With the lock held: hands the message to a parked task (releasing the lock) or keeps it.
  void deliver(std::unique_lock<std::mutex>& lock, T&& message) {
    if (auto* task = awaiting.pop_front()) {
      lock.unlock();
      task->finish({}, std::optional<T>(std::move(message)));
      return;
    }
    value.emplace(std::move(message));
  }
};

}  // namespace detail

template <typename T>
class MailboxSender {
 public:
  MailboxSender() = default;
  explicit MailboxSender(std::shared_ptr<detail::MailboxSlot<T>> slot) : slot_(std::move(slot)) {
    std::lock_guard lock(slot_->mutex);
    ++slot_->senders;
  }
  MailboxSender(const MailboxSender& other) : MailboxSender(other.slot_) {}
  MailboxSender(MailboxSender&& other) noexcept : slot_(std::move(other.slot_)) {}
  MailboxSender& operator=(MailboxSender other) noexcept {
    std::swap(slot_, other.slot_);
    return *this;
  }
  ~MailboxSender() { reset(); }

  void reset() {
    if (!slot_) {
      return;
    }
    std::vector<typename detail::WaitQueue<std::optional<T>>::Node*> parked;
    {
      std::lock_guard lock(slot_->mutex);
      if (--slot_->senders == 0) {
        parked = slot_->awaiting.take_all();
      }
    }
    for (auto* task : parked) {
      task->finish({}, std::nullopt);
    }
    slot_->changed.notify_all();
    slot_.reset();
  }

  bool is_closed() const {
    std::lock_guard lock(slot_->mutex);
    return slot_->receiver_gone;
  }

  TrySend try_send(T value) {
    {
      std::unique_lock lock(slot_->mutex);
      if (slot_->receiver_gone) {
        return TrySend::closed;
      }
      if (slot_->value) {
        return TrySend::full;
      }
      slot_->deliver(lock, std::move(value));
    }
    slot_->changed.notify_all();
    return TrySend::sent;
  }

  // Waits for the place; false when the receiver is gone (the message is dropped).
  bool send(T value) {
    {
      std::unique_lock lock(slot_->mutex);
      slot_->changed.wait(lock, [&] { return slot_->receiver_gone || !slot_->value; });
      if (slot_->receiver_gone) {
        return false;
      }
      slot_->deliver(lock, std::move(value));
    }
    slot_->changed.notify_all();
    return true;
  }

 private:
  std::shared_ptr<detail::MailboxSlot<T>> slot_;
};

template <typename T>
class MailboxReceiver {
 public:
  MailboxReceiver() = default;
  explicit MailboxReceiver(std::shared_ptr<detail::MailboxSlot<T>> slot) : slot_(std::move(slot)) {}
  MailboxReceiver(MailboxReceiver&&) noexcept = default;
  MailboxReceiver& operator=(MailboxReceiver&& other) noexcept {
    close();
    slot_ = std::move(other.slot_);
    return *this;
  }
  ~MailboxReceiver() { close(); }

  // Closes the mailbox: senders see it closed and a waiting message is dropped.
  void close() {
    if (!slot_) {
      return;
    }
    {
      std::lock_guard lock(slot_->mutex);
      slot_->receiver_gone = true;
      slot_->value.reset();
    }
    slot_->changed.notify_all();
    slot_.reset();
  }

  // The next message; none once every sender is gone and nothing waits.
  std::optional<T> receive() { return receive_until(std::chrono::steady_clock::time_point::max()); }

  // As receive, but none also when the deadline passes first.
  std::optional<T> receive_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(slot_->mutex);
    auto ready = [&] { return slot_->value.has_value() || slot_->senders == 0; };
    if (deadline == std::chrono::steady_clock::time_point::max()) {
      slot_->changed.wait(lock, ready);
    } else if (!slot_->changed.wait_until(lock, deadline, ready)) {
      return std::nullopt;
    }
    return take(lock);
  }

  // As receive, for a task: waits without holding up the runtime's thread.
  Task<std::optional<T>> next() {
    auto slot = slot_;  // kept alive while the task waits
    co_return co_await boost::asio::async_initiate<
        decltype(boost::asio::use_awaitable), void(boost::system::error_code, std::optional<T>)>(
        [&slot](auto handler) {
          std::unique_lock lock(slot->mutex);
          if (slot->value || slot->senders == 0) {
            std::optional<T> out = std::exchange(slot->value, std::nullopt);
            lock.unlock();
            slot->changed.notify_all();
            detail::finish_now<std::optional<T>>(std::move(handler), {}, std::move(out));
            return;
          }
          slot->awaiting.push(std::move(handler));
        },
        boost::asio::use_awaitable);
  }

  std::optional<T> try_receive() {
    std::unique_lock lock(slot_->mutex);
    return take(lock);
  }

  // True once every sender is gone and nothing waits.
  bool finished() const {
    std::lock_guard lock(slot_->mutex);
    return !slot_->value && slot_->senders == 0;
  }

 private:
  std::optional<T> take(std::unique_lock<std::mutex>& lock) {
    std::optional<T> out = std::move(slot_->value);
    slot_->value.reset();
    lock.unlock();
    if (out) {
      slot_->changed.notify_all();
    }
    return out;
  }

  std::shared_ptr<detail::MailboxSlot<T>> slot_;
};

template <typename T>
std::pair<MailboxSender<T>, MailboxReceiver<T>> mailbox() {
  auto slot = std::make_shared<detail::MailboxSlot<T>>();
  return {MailboxSender<T>(slot), MailboxReceiver<T>(slot)};
}

}  // namespace vellora::async
