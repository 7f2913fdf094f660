#pragma once
// One HTTP/3 connection over a QUIC connection: the control stream with this side's SETTINGS and
// the QPACK streams, the peer's streams sorted by what they start with (its control and QPACK
// streams, requests, streams of a WebTransport session), and the end of it all.
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "base/async/task_group.hpp"
#include "carriage/transport/transport.hpp"
#include "carriage/webtransport/failure.hpp"
#include "carriage/webtransport/h3_frame.hpp"

namespace vellora::webtransport {

namespace asio = boost::asio;
using transport::StreamPtr;
using transport::TransportPtr;

// What this side sends in SETTINGS: no dynamic QPACK table, extended CONNECT (a server), HTTP
// datagrams and WebTransport as browsers announce them.
Settings local_settings(bool server);

// A stream the peer opened, with what was read past its first varints.
struct PeerStream {
  StreamPtr stream;
  Bytes rest;
  std::uint64_t session_id = 0;  // WebTransport streams
};

class Connection {
 public:
  static std::shared_ptr<Connection> start(asio::any_io_executor executor, TransportPtr quic,
                                           bool server);

  const TransportPtr& quic() const { return quic_; }
  bool server() const { return server_; }

  // The peer's SETTINGS, once they arrived. Throws when the connection ended first.
  async::Task<Settings> peer_settings();
  // A server's next request stream; its first bytes come along in `rest`.
  async::Task<PeerStream> next_request();
  // The oldest stream the peer opened for a WebTransport session, if any is waiting.
  std::optional<PeerStream> take_session_stream();
  // Woken when streams arrive, SETTINGS come or the connection ends.
  async::Notify& changed() { return changed_; }
  // From now on requests are refused instead of queued.
  void stop_requests() { requests_open_ = false; }

  // Ends the connection with an HTTP/3 error code.
  void fail(H3Error code, const std::string& why);
  void fail(const H3Failure& failure) { fail(failure.code(), failure.what()); }
  // Why the connection ended; nullopt while it runs.
  const std::optional<std::string>& ended() const { return ended_; }

 private:
  Connection(asio::any_io_executor executor, TransportPtr quic, bool server)
      : quic_(std::move(quic)), server_(server), tasks_(std::move(executor)) {}
  // The connection's tasks use it without holding it, between their waits on the QUIC
  // connection and its streams, which they hold.
  static async::Task<void> open_own_streams(std::weak_ptr<Connection> weak, TransportPtr quic,
                                            bool server);
  static async::Task<void> accept_loop(std::weak_ptr<Connection> weak, TransportPtr quic);
  static async::Task<void> handle(std::weak_ptr<Connection> weak, StreamPtr stream);
  static async::Task<void> read_control(std::weak_ptr<Connection> weak, StreamPtr stream,
                                        Bytes rest);
  // Reads the session a WebTransport stream belongs to, then queues the stream for it.
  static async::Task<void> read_session_stream(std::weak_ptr<Connection> weak, StreamPtr stream,
                                               Bytes rest);
  void end(const std::string& why);

  TransportPtr quic_;
  bool server_;
  // This side's critical streams: closing one would end the connection.
  StreamPtr control_;
  StreamPtr encoder_;
  StreamPtr decoder_;
  bool peer_control_seen_ = false;
  std::optional<Settings> peer_settings_;
  std::deque<PeerStream> requests_;
  bool requests_open_ = true;
  std::deque<PeerStream> session_streams_;
  std::optional<std::string> ended_;
  async::Notify changed_;
  // The tasks that open this side's streams, accept the peer's and read each one. The QUIC
  // connection's end fails their waits once what it had received is read; a connection its users
  // drop goes, and its group cancels them.
  async::TaskGroup tasks_;
};

// The frames of one request stream, read as they are needed.
class FrameStream {
 public:
  FrameStream(StreamPtr stream, Bytes first)
      : stream_(std::move(stream)), first_(std::move(first)) {}
  // The next frame (DATA in pieces); nullopt at the end of the stream. A stream that ends inside
  // a frame fails with H3Failure (frame error).
  async::Task<std::optional<FrameParser::Frame>> next();
  const StreamPtr& stream() const { return stream_; }

 private:
  StreamPtr stream_;
  Bytes first_;
  FrameParser parser_;
  std::deque<FrameParser::Frame> pending_;
};

// Reads a stream's first varint; what came with it stays in `rest`. nullopt when the stream
// ended first.
async::Task<std::optional<std::uint64_t>> read_varint(transport::Stream& stream, Bytes& rest);

}  // namespace vellora::webtransport
