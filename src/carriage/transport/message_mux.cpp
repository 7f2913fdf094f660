/*
 * Runs one message channel with two coroutines: a reader that hands each received message to
 * on_message, and a writer that sends queued messages, control before data. Both refer to the
 * multiplexer weakly while they wait, so dropping the last outside reference destroys it and ends
 * the channel. Local closes and failures meet in fail(), which takes effect once: it sets closed_,
 * fails the streams and wakes the waiters. What is queued by then still goes out, and the write
 * loop then closes the channel.
 */
#include "carriage/transport/message_mux.hpp"

#include <algorithm>

#include "base/error.hpp"

namespace vellora::transport {

MessageMux::MessageMux(std::unique_ptr<MessageChannel> channel, std::string protocol,
                       std::size_t send_high_water, std::string carriage)
    : channel_(std::move(channel)),
      protocol_(std::move(protocol)),
      send_high_water_(send_high_water),
      carriage_(std::move(carriage)) {}

MessageMux::~MessageMux() {
  // The tasks share ownership of the channel, so releasing channel_ alone would not end it.
  if (channel_)
    channel_->close();
}

void MessageMux::spawn_loops(asio::any_io_executor executor,
                             const std::shared_ptr<MessageMux>& mux) {
  mux->self_ = mux;
  mux->tasks_.emplace(executor);
  mux->tasks_->spawn(read_loop(mux, mux->channel_));
  auto farewell = std::make_shared<std::shared_ptr<MessageMux>>();
  // Only the write task owns this cell. Once its frame is gone, the lock in end_with yields null,
  // so the multiplexer cannot be made to hold itself with nobody left to let go.
  mux->farewell_ = farewell;
  mux->tasks_->spawn(write_loop(mux, mux->channel_, std::move(farewell)));
}

async::Task<void> MessageMux::read_loop(std::weak_ptr<MessageMux> weak,
                                        std::shared_ptr<MessageChannel> channel) {
  try {
    for (;;) {
      if (auto mux = weak.lock(); !mux || mux->closed_)
        co_return;
      Bytes message = co_await channel->receive();
      // Lock afresh after the wait: the multiplexer may have gone or closed meanwhile, and a
      // message arriving then is dropped.
      auto mux = weak.lock();
      if (!mux || mux->closed_)
        co_return;
      mux->on_message(message);
    }
  } catch (const std::exception& e) {
    if (auto mux = weak.lock())
      mux->fail(error_text(e));
  }
}

async::Task<void> MessageMux::write_loop(std::weak_ptr<MessageMux> weak,
                                         std::shared_ptr<MessageChannel> channel,
                                         Farewell farewell) {
  try {
    for (;;) {
      Bytes message;
      bool data = false;
      {
        auto mux = weak.lock();
        if (!mux)
          co_return;
        if (mux->control_.empty() && mux->outgoing_.empty()) {
          if (mux->closed_)
            break;
          // The local copy keeps the Notify alive during the wait. The strong reference must go
          // first, or an idle connection would keep its own multiplexer alive.
          auto added = mux->outgoing_added_;
          mux.reset();
          auto woken = added->wait();
          co_await std::move(woken);
          continue;
        }
        data = mux->control_.empty();
        std::deque<Bytes>& queue = data ? mux->outgoing_ : mux->control_;
        message = std::move(queue.front());
        queue.pop_front();
      }
      const std::size_t size = message.size();
      co_await channel->send(std::move(message));
      // Only queue_data counts bytes. The minimum matters when discard_queued ran during the send:
      // with 300 bytes in flight and the count already 0, a plain subtraction would wrap around.
      if (data) {
        if (auto mux = weak.lock()) {
          mux->queued_bytes_ -= std::min(mux->queued_bytes_, size);
          mux->outgoing_drained_.notify();
        }
      }
    }
  } catch (const std::exception& e) {
    if (auto mux = weak.lock())
      mux->fail(error_text(e));
  }
  auto mux = weak.lock();
  if (!mux)
    co_return;
  // Let go of the farewell hold when this frame ends, after the channel's end below.
  auto held = std::move(*farewell);
  // Everything queued went out (or the channel failed): end the channel after a close.
  if (mux->closed_)
    channel->close();
  // Nothing is left to do on this connection: a read that the channel's end did not fail stops
  // waiting.
  mux->tasks_->cancel();
}

async::Task<StreamPtr> MessageMux::accept() {
  auto stream = co_await incoming_.next();
  if (!stream)
    throw Error(closed_text());
  co_return std::move(*stream);
}

TransportStats MessageMux::stats() const {
  TransportStats out;
  if (!closed_ && channel_)
    out = channel_->stats();
  out.carriage = carriage_;
  return out;
}

void MessageMux::queue_data(Bytes message) {
  if (closed_)
    return;
  queued_bytes_ += message.size();
  outgoing_.push_back(std::move(message));
  outgoing_added_->notify();
}

void MessageMux::queue_control(Bytes message) {
  if (closed_)
    return;
  control_.push_back(std::move(message));
  outgoing_added_->notify();
}

async::Task<void> MessageMux::wait_for_room() {
  // The count is tested again after each wake, since another writer may have refilled the queue.
  // Exactly the high-water mark still passes.
  while (!closed_ && queued_bytes_ > send_high_water_)
    co_await outgoing_drained_.wait();
  if (closed_)
    throw Error(closed_text());
}

void MessageMux::close(std::uint64_t code, const std::string& reason) {
  if (closed_)
    return;
  // Queue the close message behind pending data; the write loop sends it and then ends the
  // channel.
  end_with(close_message(code, reason), reason.empty() ? "connection closed" : reason);
}

void MessageMux::discard_queued() {
  control_.clear();
  outgoing_.clear();
  queued_bytes_ = 0;
}

void MessageMux::end_with(Bytes message, const std::string& why) {
  if (closed_)
    return;
  // This has to precede fail(), which closes the channel at once when both queues are empty. The
  // message bypasses queue_data and is not counted, which is harmless because wait_for_room throws
  // after closing anyway.
  outgoing_.push_back(std::move(message));
  if (auto hold = farewell_.lock())
    *hold = self_.lock();
  fail(why);
}

void MessageMux::fail(const std::string& why) {
  if (closed_)
    return;
  // Set before the streams are told, so that anything they try to queue in response is ignored and
  // a nested fail() returns at once. The reason is stored before the wake-ups because woken
  // waiters report it.
  closed_ = true;
  close_reason_ = why;
  fail_streams(why);
  incoming_.close();
  wake_on_failure();
  outgoing_added_->notify();
  outgoing_drained_.notify();
  closed_changed_.notify();
  // The write loop closes the channel after flushing a close message; a failed read ends it now.
  if (control_.empty() && outgoing_.empty() && channel_)
    channel_->close();
}

std::string MessageMux::closed_text() const {
  return close_reason_.empty() ? "connection closed" : close_reason_;
}

async::Task<std::string> MessageMux::closed() {
  while (!closed_)
    co_await closed_changed_.wait();
  co_return close_reason_;
}

}  // namespace vellora::transport
