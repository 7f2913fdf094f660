#pragma once
// Channels between tasks: a one-shot channel for a single answer, and a bounded FIFO channel for
// a stream of values with back-pressure.
#include "base/async/task.hpp"
#include "base/async/wait_queue.hpp"
#include "base/error.hpp"

#include <boost/asio/async_result.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace vellora::async {

namespace detail {

template <class T>
struct OneshotState {
  std::mutex mutex;
  std::optional<T> value;
  bool sender_done = false;  // sent, or dropped unsent
  bool receiver_gone = false;
  WaitQueue<std::optional<T>> receivers{mutex};
};

}  // namespace detail

template <class T>
class OneshotReceiver;

template <class T>
class OneshotSender {
 public:
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneshotSender() { drop(); }

  // Delivers `value`; only the first send counts. False when the value cannot arrive: the
  // receiver is gone, or a value was already sent.
  bool send(T value) {
    if (!state_)
      return false;
    std::unique_lock lock(state_->mutex);
    if (state_->sender_done)
      return false;
    state_->sender_done = true;
    if (state_->receiver_gone)
      return false;
    if (auto* waiter = state_->receivers.pop_front()) {
      lock.unlock();
      waiter->finish({}, std::optional<T>(std::move(value)));
      return true;
    }
    state_->value = std::move(value);
    return true;
  }

 private:
  template <class U>
  friend std::pair<OneshotSender<U>, OneshotReceiver<U>> oneshot();
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state)
      : state_(std::move(state)) {}

  // Dropped unsent: a waiting receiver learns that nothing will come.
  void drop() {
    if (!state_)
      return;
    std::vector<typename detail::WaitQueue<std::optional<T>>::Node*> waiting;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->sender_done) {
        state_->sender_done = true;
        waiting = state_->receivers.take_all();
      }
    }
    for (auto* waiter : waiting)
      waiter->finish({}, std::nullopt);
    state_.reset();
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneshotReceiver() { drop(); }

  // The value, or nullopt when the sender was dropped without sending (or it was received
  // already).
  Task<std::optional<T>> receive() {
    auto state = state_;  // the frame keeps the state alive while it waits
    if (!state)
      co_return std::nullopt;
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable),
                                            void(boost::system::error_code, std::optional<T>)>(
        [&state](auto handler) {
          std::unique_lock lock(state->mutex);
          if (state->value || state->sender_done) {
            std::optional<T> value = std::exchange(state->value, std::nullopt);
            lock.unlock();
            detail::finish_now<std::optional<T>>(std::move(handler), {}, std::move(value));
            return;
          }
          state->receivers.push(std::move(handler));
        },
        asio::use_awaitable);
  }

 private:
  template <class U>
  friend std::pair<OneshotSender<U>, OneshotReceiver<U>> oneshot();
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state)
      : state_(std::move(state)) {}

  void drop() {
    if (!state_)
      return;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_gone = true;
      state_->value.reset();
    }
    state_.reset();
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

// `auto [tx, rx] = oneshot<T>();` `tx.send(v)` once; `co_await rx.receive()`.
template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto state = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

// A bounded FIFO channel for any number of senders and receivers. Senders wait while it is full;
// receivers wait while it is empty. After close() sends fail, and receivers get what is buffered
// and then nullopt. Share it by reference or shared_ptr; it must outlive its users.
template <class T>
class Channel {
  using Received = std::optional<T>;
  using ReceiverNode = typename detail::WaitQueue<Received>::Node;
  using SenderNode = typename detail::WaitQueue<bool, std::optional<T>>::Node;

 public:
  explicit Channel(std::size_t capacity) : capacity_(capacity) {
    if (capacity == 0)
      throw Error("a channel needs room for at least one value");
  }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Waits while the channel is full. True once the value is in; false when the channel is or gets
  // closed first (the value is dropped).
  Task<bool> send(T value) {
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable),
                                            void(boost::system::error_code, bool)>(
        [this, &value](auto handler) {
          std::unique_lock lock(mutex_);
          const bool sent = !closed_ && admit(lock, value);
          if (!sent && !closed_) {
            senders_.push(std::move(handler), std::optional<T>(std::move(value)));
            return;
          }
          if (lock.owns_lock())
            lock.unlock();
          detail::finish_now<bool>(std::move(handler), {}, sent);
        },
        asio::use_awaitable);
  }

  // Puts the value in if there is room now; never waits. `value` is moved from only on success.
  bool try_send(T&& value) {
    std::unique_lock lock(mutex_);
    if (closed_)
      return false;
    return admit(lock, value);
  }

  // The oldest value, waiting while the channel is empty; nullopt once it is closed and empty.
  Task<std::optional<T>> receive() {
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable),
                                            void(boost::system::error_code, Received)>(
        [this](auto handler) {
          std::unique_lock lock(mutex_);
          if (!items_.empty() || closed_) {
            Received value = take(lock);
            detail::finish_now<Received>(std::move(handler), {}, std::move(value));
            return;
          }
          receivers_.push(std::move(handler));
        },
        asio::use_awaitable);
  }

  // The oldest value if there is one now; never waits.
  std::optional<T> try_receive() {
    std::unique_lock lock(mutex_);
    if (items_.empty())
      return std::nullopt;
    return take(lock);
  }

  // Refuses further values; waiting receivers get nullopt, waiting senders false.
  void close() {
    std::vector<ReceiverNode*> receivers;
    std::vector<SenderNode*> senders;
    {
      std::lock_guard lock(mutex_);
      if (closed_)
        return;
      closed_ = true;
      receivers = receivers_.take_all();
      senders = senders_.take_all();
    }
    for (auto* receiver : receivers)
      receiver->finish({}, std::nullopt);
    for (auto* sender : senders)
      sender->finish({}, false);
  }

  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }
  std::size_t capacity() const noexcept { return capacity_; }

 private:
  // With the lock held and the channel open: hands `value` to a waiting receiver or buffers it
  // when there is room (true; the lock may have been released), else leaves it (false).
  bool admit(std::unique_lock<std::mutex>& lock, T& value) {
    if (auto* receiver = receivers_.pop_front()) {
      lock.unlock();
      receiver->finish({}, Received(std::move(value)));
      return true;
    }
    if (items_.size() >= capacity_)
      return false;
    items_.push_back(std::move(value));
    return true;
  }

  // With the lock held: the oldest value (nullopt when empty), refilling from the oldest waiting
  // sender. Releases the lock.
  Received take(std::unique_lock<std::mutex>& lock) {
    if (items_.empty()) {
      lock.unlock();
      return std::nullopt;
    }
    Received value(std::move(items_.front()));
    items_.pop_front();
    SenderNode* sender = senders_.pop_front();
    if (sender != nullptr)
      items_.push_back(std::move(*sender->extra));
    lock.unlock();
    if (sender != nullptr)
      sender->finish({}, true);
    return value;
  }

  mutable std::mutex mutex_;
  const std::size_t capacity_;
  bool closed_ = false;
  std::deque<T> items_;
  detail::WaitQueue<Received> receivers_{mutex_};
  detail::WaitQueue<bool, std::optional<T>> senders_{mutex_};
};

}  // namespace vellora::async
