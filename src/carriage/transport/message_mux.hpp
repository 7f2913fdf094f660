#pragma once
// The connection side shared by the multiplexers that run streams over one message channel:
// the read and write tasks, the send queues, the accept queue, failure and close. A multiplexer
// built on it supplies only its framing: what a received message means and what it sends.
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "base/async/inbox.hpp"
#include "base/async/task_group.hpp"
#include "carriage/transport/transport.hpp"

namespace vellora::transport {

// A message-oriented connection (WebSocket binary messages).
class MessageChannel {
 public:
  virtual ~MessageChannel() = default;
  // The next message; throws vellora::Error when the channel has ended.
  virtual async::Task<Bytes> receive() = 0;
  virtual async::Task<void> send(Bytes message) = 0;
  // Ends the channel at once; pending operations fail.
  virtual void close() = 0;
  virtual std::string protocol() const = 0;
  virtual TransportStats stats() const = 0;
};

class MessageMux : public Transport {
 public:
  ~MessageMux() override;

  async::Task<StreamPtr> accept() override;
  std::string protocol() const override { return protocol_; }
  TransportStats stats() const override;
  // Sends the framing's close message after everything already queued, then ends the channel.
  void close(std::uint64_t code, const std::string& reason) override;
  async::Task<std::string> closed() override;

  std::size_t queued_bytes() const { return queued_bytes_; }

 protected:
  // `protocol` is the application protocol agreed with the peer; `carriage` names the framing in
  // the connection's statistics.
  MessageMux(std::unique_ptr<MessageChannel> channel, std::string protocol,
             std::size_t send_high_water, std::string carriage);
  // Takes ownership of a multiplexer just made and starts its read and write tasks in its own
  // group. They use it without holding it: the end of the connection ends them both, and a
  // multiplexer its users drop goes, ending the channel, and its group cancels them.
  template <class Derived>
  static std::shared_ptr<Derived> run(asio::any_io_executor executor, Derived* created) {
    std::shared_ptr<Derived> mux(created);
    spawn_loops(executor, mux);
    return mux;
  }

  // One message from the peer. Throwing fails the connection with the error's text.
  virtual void on_message(ByteView message) = 0;
  // The message that tells the peer this side closes.
  virtual Bytes close_message(std::uint64_t code, const std::string& reason) const = 0;
  // The connection failed: every stream still tracked learns `why`.
  virtual void fail_streams(const std::string& why) = 0;
  // Wakes the framing's own waiters after a failure, after those of the accept queue.
  virtual void wake_on_failure() {}

  // A data message waits in the bounded queue; a control message goes out ahead of the data.
  void queue_data(Bytes message);
  void queue_control(Bytes message);
  // Waits while more than the high-water mark is queued; throws once the connection is closed.
  async::Task<void> wait_for_room();
  // A peer stream to hand to accept().
  void add_incoming(StreamPtr stream) { incoming_.post(std::move(stream)); }
  // Drops everything queued, for a connection that ends with nothing more to say.
  void discard_queued();
  // Sends `message` after what is queued and fails the connection with `why`.
  void end_with(Bytes message, const std::string& why);
  void fail(const std::string& why);
  bool is_closed() const { return closed_; }
  std::string closed_text() const;

 private:
  using Farewell = std::shared_ptr<std::shared_ptr<MessageMux>>;
  static void spawn_loops(asio::any_io_executor executor, const std::shared_ptr<MessageMux>& mux);
  // Each holds the channel it waits on, and the multiplexer only between its waits.
  static async::Task<void> read_loop(std::weak_ptr<MessageMux> weak,
                                     std::shared_ptr<MessageChannel> channel);
  static async::Task<void> write_loop(std::weak_ptr<MessageMux> weak,
                                      std::shared_ptr<MessageChannel> channel, Farewell farewell);

  std::shared_ptr<MessageChannel> channel_;
  std::string protocol_;
  std::size_t send_high_water_;
  std::string carriage_;
  // Peer streams not accepted yet; closed when the connection fails, after which accept() hands
  // out what is left and then the failure.
  async::Inbox<StreamPtr> incoming_;
  std::deque<Bytes> control_;
  std::deque<Bytes> outgoing_;
  std::size_t queued_bytes_ = 0;
  // Shared with the write task, which waits on it without holding the multiplexer.
  std::shared_ptr<async::Notify> outgoing_added_ = std::make_shared<async::Notify>();
  async::Notify outgoing_drained_;
  bool closed_ = false;
  std::string close_reason_;
  async::Notify closed_changed_;
  // Itself, for the farewell below.
  std::weak_ptr<MessageMux> self_;
  // The write task's hold on the multiplexer, filled while a close message waits to go out: a
  // connection closed and dropped at once still says goodbye. The task owns the hold and lets go
  // once the message is out or the channel failed (or with its frame, when its runtime ends).
  std::weak_ptr<std::shared_ptr<MessageMux>> farewell_;
  // The read and write tasks. The write task ends last, once the connection has ended and its
  // close went out, and cuts short a read still waiting then.
  std::optional<async::TaskGroup> tasks_;
};

}  // namespace vellora::transport
