#pragma once
// Streams multiplexed over a message channel with the QMux carriage: QUIC frames, one per
// message, with flow control both ways. Writers wait for the peer's credit and for room in the
// bounded send queue; credit goes back to the peer as the reader takes data and streams end.
#include <map>
#include <memory>
#include <string>

#include "carriage/transport/message_mux.hpp"
#include "carriage/transport/qmux_frame.hpp"
#include "carriage/transport/transport.hpp"

namespace vellora::transport {

struct QmuxOptions {
  bool server = false;
  // The application protocol agreed with the peer (already stripped of its carriage prefix).
  std::string protocol;
  // Writers wait while more than this many bytes are queued for sending.
  std::size_t send_high_water = 4 * 1024 * 1024;
  // What the peer may send before this side takes data off its hands.
  std::uint64_t max_data = 1024 * 1024;
  std::uint64_t max_stream_data = 256 * 1024;
  std::uint64_t max_streams_bidi = 100;
  std::uint64_t max_streams_uni = 100;
};

class QmuxStream;

class Qmux : public MessageMux, public std::enable_shared_from_this<Qmux> {
 public:
  static std::shared_ptr<Qmux> start(asio::any_io_executor executor,
                                     std::unique_ptr<MessageChannel> channel, QmuxOptions options);

  async::Task<StreamPtr> open_bidi() override;
  async::Task<StreamPtr> open_uni() override;

 private:
  friend class QmuxStream;
  // Stream counts of one kind (bidirectional or unidirectional).
  struct StreamCounts {
    std::uint64_t next_local = 0;    // index of the next stream this side opens
    std::uint64_t local_limit = 0;   // how many the peer lets this side open
    std::uint64_t blocked_at = 0;    // the limit last reported as blocking, plus one
    std::uint64_t peer_opened = 0;   // how many the peer has opened
    std::uint64_t peer_limit = 0;    // how many the peer may open, as last told
    std::uint64_t peer_retired = 0;  // peer streams ended since the limit was last raised
  };

  Qmux(std::unique_ptr<MessageChannel> channel, QmuxOptions options);
  void on_message(ByteView message) override;
  Bytes close_message(std::uint64_t code, const std::string& reason) const override;
  void fail_streams(const std::string& why) override;
  void wake_on_failure() override { credit_changed_.notify(); }
  // Decodes and dispatches one message; throws a fault when the peer breaks the rules.
  void on_checked_message(ByteView message);
  void on_frame(qmux::Frame frame);
  void on_stream_data(qmux::StreamData frame);
  // The stream a peer frame is about; null when it ended already. Opens peer streams on first use.
  std::shared_ptr<QmuxStream> stream_for(std::uint64_t id, bool peer_sends);
  async::Task<StreamPtr> open(bool uni);
  StreamCounts& counts(bool uni) { return uni ? uni_ : bidi_; }

  // Data frames wait in the bounded queue; credit and control frames go out ahead of them.
  void enqueue_data(const qmux::Frame& frame);
  void enqueue_control(const qmux::Frame& frame);
  // Received data the reader took or that was dropped: the peer may send as much again.
  void consumed(std::uint64_t bytes);
  // Connection credit this side may still spend.
  std::uint64_t send_credit() const { return send_max_ - sent_; }
  void report_data_blocked();
  void abort(const qmux::FaultError& fault);
  void forget(const QmuxStream& stream);

  QmuxOptions options_;
  bool peer_parameters_seen_ = false;
  qmux::TransportParameters peer_;
  std::map<std::uint64_t, std::shared_ptr<QmuxStream>> streams_;
  StreamCounts bidi_;
  StreamCounts uni_;
  // Connection-level flow control, both ways.
  std::uint64_t sent_ = 0;
  std::uint64_t send_max_ = 0;
  std::uint64_t data_blocked_at_ = 0;
  std::uint64_t received_ = 0;
  std::uint64_t receive_max_ = 0;
  std::uint64_t consumed_ = 0;
  // Woken whenever the peer grants credit or a sending stream changes state.
  async::Notify credit_changed_;
};

}  // namespace vellora::transport
