#pragma once
// One stream of a QUIC connection. Sent data stays in its buffers until the peer acknowledges
// it, since ngtcp2 retransmits from them; received data waits for the reader, and the peer's
// credit grows only as the reader takes it.
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "carriage/quic/connection.hpp"
#include "carriage/transport/receive_buffer.hpp"

namespace vellora::quic {

class QuicStream : public transport::Stream, public std::enable_shared_from_this<QuicStream> {
 public:
  QuicStream(std::weak_ptr<Connection> connection, std::int64_t id, bool local);

  std::uint64_t id() const override { return static_cast<std::uint64_t>(id_); }
  async::Task<std::optional<Bytes>> read() override;
  void stop(std::uint64_t code) override;
  async::Task<void> write(Bytes data) override;
  void finish() override;
  void reset(std::uint64_t code) override;

 private:
  friend class Connection;

  bool has_unsent() const {
    return !send_error_ && (!pending_.empty() || (fin_wanted_ && !fin_sent_));
  }
  // ngtcp2 took `bytes` more of the pending data (and the end, with `fin`).
  void taken(std::size_t bytes, bool fin);
  void acked(std::uint64_t offset, std::uint64_t length);
  void fail(const std::string& why);

  std::weak_ptr<Connection> connection_;
  std::int64_t id_;
  bool local_;

  // Receiving.
  transport::ReceiveBuffer buffer_;

  // Sending: `pending_` is not yet handed to ngtcp2 (its front from `pending_offset_` on),
  // `in_flight_` is handed over and waits for the acknowledgement.
  std::deque<Bytes> pending_;
  std::size_t pending_offset_ = 0;
  std::size_t unsent_ = 0;
  std::deque<Bytes> in_flight_;
  std::uint64_t freed_ = 0;
  std::uint64_t acked_ = 0;
  bool fin_wanted_ = false;
  bool fin_sent_ = false;
  bool send_closed_ = false;  // finished or reset by this side
  std::optional<std::string> send_error_;
  bool blocked_ = false;  // the peer's window for this stream is closed
  bool queued_ = false;   // in the connection's send queue
  bool closed_ = false;   // ngtcp2 is done with it

  std::optional<std::string> failure_;
};

}  // namespace vellora::quic
