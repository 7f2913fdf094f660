#pragma once
// A QUIC connection (ngtcp2) as a relay transport: streams both ways with flow control, the
// congestion controller's figures, keep-alive and idle time-out. Everything runs on the executor
// it was made on (a call from another runtime's thread aborts debug builds); ngtcp2's expiry
// drives retransmission and timers.
#include <sys/socket.h>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/async/affinity.hpp"
#include "base/async/inbox.hpp"
#include "base/async/task_group.hpp"
#include "carriage/quic/tls.hpp"
#include "carriage/transport/transport.hpp"

struct ngtcp2_conn;
struct ngtcp2_connection_close_error;

namespace vellora::quic {

namespace asio = boost::asio;
using transport::Bytes;
using udp = asio::ip::udp;

struct ConnectionOptions {
  // Client: the application protocols offered, in order. Server: those accepted, in its own
  // order of preference.
  std::vector<std::string> alpn;
  std::chrono::milliseconds handshake_timeout{10000};
  // The connection ends after this long without a packet from the peer.
  std::chrono::milliseconds idle_timeout{15000};
  // A connection that has heard nothing for this long makes the peer answer; zero turns it off.
  std::chrono::milliseconds keep_alive{5000};
  // What the peer may send before this side's readers take data off its hands.
  std::uint64_t max_data = 16 * 1024 * 1024;
  std::uint64_t max_stream_data = 4 * 1024 * 1024;
  // Streams the peer may have open at once, each way (one per group for the relay protocol).
  std::uint64_t max_streams = 1000;
  // Announced to the peer as the largest DATAGRAM frame taken; zero announces none. HTTP/3 peers
  // that run WebTransport need it announced, though nothing here sends datagrams.
  std::uint64_t max_datagram_frame_size = 0;
  // Writers wait while this side holds more unsent bytes than this: on one stream, and in all.
  std::size_t stream_high_water = 256 * 1024;
  std::size_t send_high_water = 4 * 1024 * 1024;
};

class QuicStream;
struct DialTarget;

class Connection : public transport::Transport, public std::enable_shared_from_this<Connection> {
 public:
  // Sends one datagram to the peer; the connection does not care whether it arrives.
  using SendFn = std::function<void(std::span<const std::uint8_t>)>;

  // Starts a client handshake with the server at `remote` (named `server_name` in its
  // certificate); packets go out through `send` and come in through receive().
  static std::shared_ptr<Connection> client(asio::any_io_executor executor,
                                            const udp::endpoint& local, const udp::endpoint& remote,
                                            const std::string& server_name,
                                            std::shared_ptr<Credentials> credentials,
                                            ConnectionOptions options, SendFn send);
  // Answers a client's first packet; null when it is not one a connection can start from.
  static std::shared_ptr<Connection> server(asio::any_io_executor executor,
                                            const udp::endpoint& local, const udp::endpoint& remote,
                                            std::span<const std::uint8_t> first_packet,
                                            std::shared_ptr<Credentials> credentials,
                                            ConnectionOptions options, SendFn send);
  ~Connection() override;

  // One datagram from the peer.
  void receive(std::span<const std::uint8_t> packet);
  // Completes once the handshake is done; throws when the connection failed before.
  async::Task<void> established();
  bool is_established() const { return established_; }
  bool is_closed() const { return closed_; }
  // Told once, when the connection has ended (after a close, a failure or the idle time-out).
  void on_closed(std::function<void()> callback) { on_closed_ = std::move(callback); }

  async::Task<transport::StreamPtr> open_bidi() override;
  async::Task<transport::StreamPtr> open_uni() override;
  async::Task<transport::StreamPtr> accept() override;
  std::string protocol() const override { return protocol_; }
  transport::TransportStats stats() const override;
  void close(std::uint64_t code, const std::string& reason) override;
  async::Task<std::string> closed() override;

 private:
  friend class QuicStream;
  struct Callbacks;

  Connection(asio::any_io_executor executor, bool server, ConnectionOptions options, SendFn send);
  void set_path(const udp::endpoint& local, const udp::endpoint& remote);
  void start_timer();
  // The connection's own tasks use it without holding it: a connection its users drop goes, and
  // its group cancels them.
  static async::Task<void> timer_loop(std::weak_ptr<Connection> weak);
  // Hands the datagrams that arrive on a dialled connection's socket to it.
  static async::Task<void> read_datagrams(std::shared_ptr<udp::socket> socket,
                                          std::weak_ptr<Connection> weak);
  friend async::Task<std::shared_ptr<Connection>> dial(
      asio::any_io_executor executor, DialTarget target, ConnectionOptions options,
      std::function<void(const std::shared_ptr<Connection>&)> started);
  async::Task<transport::StreamPtr> open(bool uni);

  // Writes every packet that ngtcp2 has ready (as far as pacing allows) and re-arms the timer.
  void flush();
  // A flush soon, after the current burst of work.
  void schedule_flush();
  void arm_timer();
  void on_expiry();
  void keep_alive(std::uint64_t now);
  // Ends the connection after a library error, telling the peer when there is still a way to.
  void fail_with(int liberr);
  // Sends one CONNECTION_CLOSE carrying `error`, when ngtcp2 can still write one.
  void send_close(const ngtcp2_connection_close_error& error);
  void fail(const std::string& why);
  void want_send(const std::shared_ptr<QuicStream>& stream);
  // Received data a reader took or that was dropped: the peer may send as much again.
  void consumed(std::int64_t stream_id, std::uint64_t bytes);
  std::shared_ptr<QuicStream> stream(std::int64_t id) const;
  std::shared_ptr<QuicStream> add_stream(std::int64_t id, bool local);

  // ngtcp2's callbacks.
  void on_handshake_completed();
  void on_stream_data(std::int64_t id, bool fin, std::span<const std::uint8_t> data);
  void on_stream_open(std::int64_t id);
  void on_stream_close(std::int64_t id, std::optional<std::uint64_t> code);
  void on_stream_reset(std::int64_t id, std::uint64_t code);
  void on_acked(std::int64_t id, std::uint64_t offset, std::uint64_t length);
  void on_stream_credit(std::int64_t id);
  void on_streams_credit() { streams_changed_.notify(); }

  asio::any_io_executor executor_;
  bool server_;
  ConnectionOptions options_;
  SendFn send_;
  ngtcp2_conn* conn_ = nullptr;
  TlsSession tls_;
  std::shared_ptr<Credentials> credentials_;
  // ngtcp2's way from the TLS session back to the connection; its address must stay put.
  struct ConnRef;
  std::unique_ptr<ConnRef> conn_ref_;
  sockaddr_storage local_addr_{};
  socklen_t local_len_ = 0;
  sockaddr_storage remote_addr_{};
  socklen_t remote_len_ = 0;
  asio::steady_timer timer_;
  std::uint64_t armed_at_ = ~std::uint64_t{0};
  bool flush_scheduled_ = false;
  bool in_flush_ = false;

  bool established_ = false;
  std::string protocol_;
  std::map<std::int64_t, std::shared_ptr<QuicStream>> streams_;
  // Streams with something to send, served in turn.
  std::deque<std::weak_ptr<QuicStream>> send_queue_;
  std::size_t unsent_ = 0;
  async::Notify sent_;  // unsent data went out, or the connection ended
  async::Notify streams_changed_;
  // Streams the peer opened, until accepted; closed when the connection ends.
  async::Inbox<transport::StreamPtr> incoming_;

  std::uint64_t packets_sent_ = 0;
  std::uint64_t closed_streams_lost_ = 0;
  std::uint64_t last_heard_ = 0;
  std::uint64_t last_nudge_ = 0;

  bool closed_ = false;
  std::string close_reason_;
  async::Notify closed_changed_;
  std::function<void()> on_closed_;
  // Bound to the runtime of the executor it was made on.
  async::ExecutorAffinity affinity_;
  // The timer loop and, for a dialled connection, the socket's reader. Last, so that they are
  // cancelled before anything they use goes.
  async::TaskGroup tasks_;
};

struct DialTarget {
  std::string host;
  std::string port;
  // Trusted besides the system store (PEM); tests only.
  std::string extra_ca_file;
};

// The failure of resolving `host`: the resolver's reason, or that no address came back when it
// gave none (a lookup can end without an error and without an address).
std::string unresolved_text(std::string_view host, const boost::system::error_code& ec);

// Resolves the host, connects a UDP socket and completes the handshake. `started`, when given,
// is told the connection as soon as it exists, so that a caller can close it before it is
// established.
async::Task<std::shared_ptr<Connection>> dial(
    asio::any_io_executor executor, DialTarget target, ConnectionOptions options,
    std::function<void(const std::shared_ptr<Connection>&)> started = {});

}  // namespace vellora::quic
