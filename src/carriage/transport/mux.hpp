#pragma once
// Streams multiplexed over a message channel (a WebSocket) with the legacy framing: one frame
// per message, no flow control. A bounded send queue gives writers back-pressure.
#include <map>
#include <memory>
#include <string>

#include "carriage/transport/framing.hpp"
#include "carriage/transport/message_mux.hpp"
#include "carriage/transport/transport.hpp"

namespace vellora::transport {

struct MuxOptions {
  bool server = false;
  // The application protocol agreed with the peer (already stripped of its carriage prefix).
  std::string protocol;
  // Writers wait while more than this many bytes are queued for sending.
  std::size_t send_high_water = 4 * 1024 * 1024;
  // The most streams of each kind the peer may hold open at once, as QMux grants them. The
  // framing cannot tell the peer to wait, so one past it ends the connection.
  std::size_t max_peer_bidi = 100;
  std::size_t max_peer_uni = 100;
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

class Mux : public MessageMux, public std::enable_shared_from_this<Mux> {
 public:
  static std::shared_ptr<Mux> start(asio::any_io_executor executor,
                                    std::unique_ptr<MessageChannel> channel, MuxOptions options);

  async::Task<StreamPtr> open_bidi() override;
  async::Task<StreamPtr> open_uni() override;

  // Streams still tracked: open on at least one side.
  std::size_t stream_count() const { return streams_.size(); }

 private:
  friend class MuxStream;
  Mux(std::unique_ptr<MessageChannel> channel, MuxOptions options);
  void on_message(ByteView message) override;
  Bytes close_message(std::uint64_t code, const std::string& reason) const override;
  void fail_streams(const std::string& why) override;
  void on_frame(StreamFrame frame);
  std::shared_ptr<MuxStream> open(bool uni);
  void enqueue(const StreamFrame& frame);
  void forget(std::uint64_t id);

  MuxOptions options_;
  std::map<std::uint64_t, std::shared_ptr<MuxStream>> streams_;
  std::uint64_t next_bidi_ = 0;
  std::uint64_t next_uni_ = 0;
  // Which peer streams have been seen, per kind, so late frames of retired streams are ignored.
  PeerIndices peer_bidi_;
  PeerIndices peer_uni_;
  // The peer's streams still open, per kind.
  std::size_t open_peer_bidi_ = 0;
  std::size_t open_peer_uni_ = 0;
};

}  // namespace vellora::transport
