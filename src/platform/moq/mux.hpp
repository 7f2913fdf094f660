#pragma once
// Streams multiplexed over a message channel (a WebSocket) with the legacy framing: one frame
// per message, no flow control. A bounded send queue gives writers back-pressure.
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "platform/moq/framing.hpp"
#include "platform/moq/transport.hpp"

namespace vellora::moq {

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

struct MuxOptions {
  bool server = false;
  // The application protocol agreed with the peer (already stripped of its carriage prefix).
  std::string protocol;
  // Writers wait while more than this many bytes are queued for sending.
  std::size_t send_high_water = 4 * 1024 * 1024;
};

class MuxStream;

// The stream indices of one kind that a peer has used. A peer may start writing on its streams
// in any order, so an index below the highest seen can still be a new stream; the ones not seen
// yet are kept as ranges, so a peer that skips far ahead costs one entry.
class PeerIndices {
 public:
  // True the first time `index` is used; false for a stream seen before (and since retired).
  bool first_use(std::uint64_t index);

 private:
  std::uint64_t next_ = 0;
  std::map<std::uint64_t, std::uint64_t> unseen_;  // [start, end) below next_
};

class Mux : public Transport, public std::enable_shared_from_this<Mux> {
 public:
  static std::shared_ptr<Mux> start(asio::any_io_executor executor,
                                    std::unique_ptr<MessageChannel> channel, MuxOptions options);
  ~Mux() override;

  async::Task<StreamPtr> open_bidi() override;
  async::Task<StreamPtr> open_uni() override;
  async::Task<StreamPtr> accept() override;
  std::string protocol() const override { return options_.protocol; }
  TransportStats stats() const override;
  void close(std::uint64_t code, const std::string& reason) override;
  async::Task<std::string> closed() override;

  std::size_t queued_bytes() const { return queued_bytes_; }
  // Streams still tracked: open on at least one side.
  std::size_t stream_count() const { return streams_.size(); }

 private:
  friend class MuxStream;
  Mux(std::unique_ptr<MessageChannel> channel, MuxOptions options);
  static async::Task<void> run_reader(std::shared_ptr<Mux> mux);
  static async::Task<void> run_writer(std::shared_ptr<Mux> mux);
  async::Task<void> read_loop();
  async::Task<void> write_loop();
  void on_frame(StreamFrame frame);
  std::shared_ptr<MuxStream> open(bool uni);
  void enqueue(const StreamFrame& frame);
  async::Task<void> wait_for_room();
  void fail(const std::string& why);
  void forget(std::uint64_t id);

  std::unique_ptr<MessageChannel> channel_;
  MuxOptions options_;
  std::map<std::uint64_t, std::shared_ptr<MuxStream>> streams_;
  std::uint64_t next_bidi_ = 0;
  std::uint64_t next_uni_ = 0;
  // Which peer streams have been seen, per kind, so late frames of retired streams are ignored.
  PeerIndices peer_bidi_;
  PeerIndices peer_uni_;
  std::deque<StreamPtr> incoming_;
  async::Notify incoming_changed_;
  std::deque<Bytes> outgoing_;
  std::size_t queued_bytes_ = 0;
  async::Notify outgoing_added_;
  async::Notify outgoing_drained_;
  bool closed_ = false;
  std::string close_reason_;
  async::Notify closed_changed_;
};

}  // namespace vellora::moq
