/*
 * Drives a QUIC connection through ngtcp2: packets come in through receive() and leave through a
 * send function given at creation. Reading a packet makes ngtcp2 call the handlers behind
 * Callbacks, which update streams and wake waiting coroutines. Streams with data to send wait in a
 * queue that flush() turns into packets, mostly from a posted call, so that one pass serves
 * several requests. One timer carries both ngtcp2's deadlines and the keep-alive. Errors and
 * close() meet in fail(), which does its work once and wakes the waiters. dial() joins a client
 * connection to a UDP socket.
 */
#include "carriage/quic/connection.hpp"

#include <fmt/format.h>
#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <algorithm>
#include <array>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <cstring>
#include <limits>

#include "base/error.hpp"
#include "carriage/quic/peer_close.hpp"
#include "carriage/quic/stream.hpp"

namespace vellora::quic {

// What the TLS session is given to find its ngtcp2 connection. It holds a pointer to the
// Connection and is asked at the time of each call, so it follows conn_ as that is set and
// cleared.
struct Connection::ConnRef {
  ngtcp2_crypto_conn_ref ref;
};

namespace {

// ngtcp2 uses the same largest value for "no deadline" and for a smallest round trip not yet
// measured, so both can be compared with it directly.
constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
constexpr const char* kWhat = "a QUIC connection";
// What one flush may write before pacing takes over again.
constexpr std::size_t kMaxPacketsPerFlush = 64;
constexpr std::size_t kPacketBuffer = 1500;
// Chunks of one stream offered to ngtcp2 in a single call; a stream with more of them gets its
// turn again.
constexpr std::size_t kMaxVecs = 16;

// The clock of asio::steady_timer, so that a deadline from ngtcp2 can be turned back into a time
// point in arm_timer() without conversion between clocks. Every time handed to ngtcp2 must come
// from here.
std::uint64_t now_ns() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

std::uint64_t ns(std::chrono::milliseconds d) {
  return static_cast<std::uint64_t>(d.count()) * NGTCP2_MILLISECONDS;
}

void random_bytes(std::uint8_t* out, std::size_t n) {
  if (gnutls_rnd(GNUTLS_RND_RANDOM, out, n) != 0)
    throw Error("no random numbers");
}

ngtcp2_cid random_cid(std::size_t length) {
  ngtcp2_cid cid{};
  cid.datalen = length;
  random_bytes(cid.data, length);
  return cid;
}

void store(const udp::endpoint& endpoint, sockaddr_storage& out, socklen_t& length) {
  std::memcpy(&out, endpoint.data(), endpoint.size());
  length = static_cast<socklen_t>(endpoint.size());
}

std::string close_text(const ngtcp2_connection_close_error& error) {
  return peer_close_text(
      error.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION, error.error_code,
      std::string_view(reinterpret_cast<const char*>(error.reason), error.reasonlen));
}

}  // namespace

// ngtcp2 calls back into the connection through these; they never call back into ngtcp2 beyond
// what its own examples do from a callback (credit and stream counts).
struct Connection::Callbacks {
  static Connection& self(void* user_data) { return *static_cast<Connection*>(user_data); }

  static ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref) {
    return static_cast<Connection*>(ref->user_data)->conn_;
  }
  static void rand(std::uint8_t* dest, std::size_t length, const ngtcp2_rand_ctx*) {
    (void)gnutls_rnd(GNUTLS_RND_RANDOM, dest, length);
  }
  // Failure goes back as a return code: random_bytes() would throw, and an exception must not
  // travel through ngtcp2's C code.
  static int new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token,
                               std::size_t length, void*) {
    if (gnutls_rnd(GNUTLS_RND_RANDOM, cid->data, length) != 0 ||
        gnutls_rnd(GNUTLS_RND_RANDOM, token, NGTCP2_STATELESS_RESET_TOKENLEN) != 0) {
      return NGTCP2_ERR_CALLBACK_FAILURE;
    }
    cid->datalen = length;
    return 0;
  }
  static int handshake_completed(ngtcp2_conn*, void* user_data) {
    self(user_data).on_handshake_completed();
    return 0;
  }
  static int recv_stream_data(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t,
                              const std::uint8_t* data, std::size_t length, void* user_data,
                              void*) {
    self(user_data).on_stream_data(id, (flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0,
                                   std::span<const std::uint8_t>(data, length));
    return 0;
  }
  static int stream_open(ngtcp2_conn*, std::int64_t id, void* user_data) {
    self(user_data).on_stream_open(id);
    return 0;
  }
  static int stream_close(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t code,
                          void* user_data, void*) {
    // Without the flag `code` carries no application error, so the handler is told that there is
    // none rather than given a number to trust.
    std::optional<std::uint64_t> app_code;
    if (flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET)
      app_code = code;
    self(user_data).on_stream_close(id, app_code);
    return 0;
  }
  static int stream_reset(ngtcp2_conn*, std::int64_t id, std::uint64_t, std::uint64_t code,
                          void* user_data, void*) {
    self(user_data).on_stream_reset(id, code);
    return 0;
  }
  static int acked(ngtcp2_conn*, std::int64_t id, std::uint64_t offset, std::uint64_t length,
                   void* user_data, void*) {
    self(user_data).on_acked(id, offset, length);
    return 0;
  }
  static int stream_credit(ngtcp2_conn*, std::int64_t id, std::uint64_t, void* user_data, void*) {
    self(user_data).on_stream_credit(id);
    return 0;
  }
  static int streams_credit(ngtcp2_conn*, std::uint64_t, void* user_data) {
    self(user_data).on_streams_credit();
    return 0;
  }

  // The two roles differ in how the handshake begins, and only a client can be sent a Retry. The
  // cryptographic entries are ngtcp2's own helpers, which work on the TLS session set later as the
  // native handle; the others lead to the on_ handlers of the Connection passed as user data.
  static ngtcp2_callbacks make(bool server) {
    ngtcp2_callbacks cb{};
    if (server) {
      cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
    } else {
      cb.client_initial = ngtcp2_crypto_client_initial_cb;
      cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
    }
    cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
    cb.encrypt = ngtcp2_crypto_encrypt_cb;
    cb.decrypt = ngtcp2_crypto_decrypt_cb;
    cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
    cb.update_key = ngtcp2_crypto_update_key_cb;
    cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
    cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
    cb.rand = rand;
    cb.get_new_connection_id = new_connection_id;
    cb.handshake_completed = handshake_completed;
    cb.recv_stream_data = recv_stream_data;
    cb.stream_open = stream_open;
    cb.stream_close = stream_close;
    cb.stream_reset = stream_reset;
    cb.acked_stream_data_offset = acked;
    cb.extend_max_stream_data = stream_credit;
    // Credit for either kind of stream lands in the same handler, as open() waits on one event for
    // both.
    cb.extend_max_local_streams_bidi = streams_credit;
    cb.extend_max_local_streams_uni = streams_credit;
    return cb;
  }

  static void configure(const ConnectionOptions& options, ngtcp2_settings& settings,
                        ngtcp2_transport_params& params) {
    ngtcp2_settings_default(&settings);
    settings.initial_ts = now_ns();
    settings.cc_algo = NGTCP2_CC_ALGO_CUBIC;
    settings.handshake_timeout = ns(options.handshake_timeout);
    // The upper bounds equal the initial windows set below, so ngtcp2's automatic tuning cannot
    // raise them: what a peer may have in flight stays within the options.
    settings.max_window = options.max_data;
    settings.max_stream_window = options.max_stream_data;
    ngtcp2_transport_params_default(&params);
    params.initial_max_stream_data_bidi_local = options.max_stream_data;
    params.initial_max_stream_data_bidi_remote = options.max_stream_data;
    params.initial_max_stream_data_uni = options.max_stream_data;
    params.initial_max_data = options.max_data;
    // Only the starting allowance: on_stream_close() grants one more for each stream of the peer
    // that ends.
    params.initial_max_streams_bidi = options.max_streams;
    params.initial_max_streams_uni = options.max_streams;
    params.max_idle_timeout = ns(options.idle_timeout);
    params.max_datagram_frame_size = options.max_datagram_frame_size;
  }
};

Connection::Connection(asio::any_io_executor executor, bool server, ConnectionOptions options,
                       SendFn send)
    : executor_(executor),
      server_(server),
      options_(std::move(options)),
      send_(std::move(send)),
      conn_ref_(std::make_unique<ConnRef>()),
      timer_(executor, asio::steady_timer::time_point::max()),
      tasks_(executor) {
  // The reference keeps a plain pointer to this object, which therefore has to stay at its address
  // for as long as the TLS session is in use.
  conn_ref_->ref.get_conn = Callbacks::get_conn;
  conn_ref_->ref.user_data = this;
  last_heard_ = now_ns();
  affinity_.check_task(executor_, kWhat);
}

Connection::~Connection() {
  // Dropped by its users while open: the peer hears of the end instead of waiting out its idle
  // time-out, and the streams still held learn it.
  if (!closed_ && conn_)
    close(0, "connection dropped");
  // ngtcp2 points into the streams' buffers until it is gone.
  if (conn_)
    ngtcp2_conn_del(conn_);
  // Members are destroyed after this body; a look-up through the TLS reference then finds null
  // instead of the freed connection.
  conn_ = nullptr;
}

// The addresses are kept as members because the ngtcp2_path built for each received packet points
// into them.
void Connection::set_path(const udp::endpoint& local, const udp::endpoint& remote) {
  store(local, local_addr_, local_len_);
  store(remote, remote_addr_, remote_len_);
}

std::shared_ptr<Connection> Connection::client(asio::any_io_executor executor,
                                               const udp::endpoint& local,
                                               const udp::endpoint& remote,
                                               const std::string& server_name,
                                               std::shared_ptr<Credentials> credentials,
                                               ConnectionOptions options, SendFn send) {
  std::shared_ptr<Connection> c(
      new Connection(executor, false, std::move(options), std::move(send)));
  c->credentials_ = std::move(credentials);
  c->set_path(local, remote);
  ngtcp2_settings settings;
  ngtcp2_transport_params params;
  Callbacks::configure(c->options_, settings, params);
  const auto callbacks = Callbacks::make(false);
  const ngtcp2_cid dcid = random_cid(18);
  const ngtcp2_cid scid = random_cid(17);
  ngtcp2_path path{{reinterpret_cast<sockaddr*>(&c->local_addr_), c->local_len_},
                   {reinterpret_cast<sockaddr*>(&c->remote_addr_), c->remote_len_},
                   nullptr};
  const int rv = ngtcp2_conn_client_new(&c->conn_, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1,
                                        &callbacks, &settings, &params, nullptr, c.get());
  if (rv != 0)
    throw Error(fmt::format("couldn't start a QUIC connection: {}", ngtcp2_strerror(rv)));
  c->tls_ =
      make_client_session(*c->credentials_, server_name, c->options_.alpn, &c->conn_ref_->ref);
  // Must come before the first flush(): writing the first packet starts the TLS handshake through
  // this handle.
  ngtcp2_conn_set_tls_native_handle(c->conn_, c->tls_.get());
  c->start_timer();
  c->flush();
  return c;
}

std::shared_ptr<Connection> Connection::server(asio::any_io_executor executor,
                                               const udp::endpoint& local,
                                               const udp::endpoint& remote,
                                               std::span<const std::uint8_t> first_packet,
                                               std::shared_ptr<Credentials> credentials,
                                               ConnectionOptions options, SendFn send) {
  // A packet that cannot open a connection gives a null result, not an exception; the caller has
  // to check for it.
  ngtcp2_pkt_hd header{};
  if (ngtcp2_accept(&header, first_packet.data(), first_packet.size()) != 0)
    return nullptr;
  std::shared_ptr<Connection> c(
      new Connection(executor, true, std::move(options), std::move(send)));
  c->credentials_ = std::move(credentials);
  c->set_path(local, remote);
  ngtcp2_settings settings;
  ngtcp2_transport_params params;
  Callbacks::configure(c->options_, settings, params);
  // The server repeats the ID that the client first aimed at, and the client checks it during the
  // handshake.
  params.original_dcid = header.dcid;
  // Connections are told apart by the client's address: the test relay's peers do not move.
  params.disable_active_migration = 1;
  const auto callbacks = Callbacks::make(true);
  const ngtcp2_cid scid = random_cid(18);
  ngtcp2_path path{{reinterpret_cast<sockaddr*>(&c->local_addr_), c->local_len_},
                   {reinterpret_cast<sockaddr*>(&c->remote_addr_), c->remote_len_},
                   nullptr};
  // The client's source ID is this side's destination, hence header.scid in the place of the
  // destination ID.
  const int rv = ngtcp2_conn_server_new(&c->conn_, &header.scid, &scid, &path, header.version,
                                        &callbacks, &settings, &params, nullptr, c.get());
  if (rv != 0)
    return nullptr;
  c->tls_ = make_server_session(*c->credentials_, c->options_.alpn, &c->conn_ref_->ref);
  ngtcp2_conn_set_tls_native_handle(c->conn_, c->tls_.get());
  c->start_timer();
  // The first packet takes the ordinary way once TLS is attached. If ngtcp2 rejects it, the
  // connection returned is already closed.
  c->receive(first_packet);
  return c;
}

// Separate from the constructor, where weak_from_this() would still be empty: both factories call
// it once a shared_ptr owns the object.
void Connection::start_timer() {
  tasks_.spawn(timer_loop(weak_from_this()));
}

// Holds the connection weakly across each wait, so a pending timer does not keep a dropped
// connection alive. After each wait it must lock again and look at closed_ before it touches
// anything.
async::Task<void> Connection::timer_loop(std::weak_ptr<Connection> weak) {
  for (;;) {
    Connection* connection = nullptr;
    if (auto self = weak.lock(); self && !self->closed_)
      connection = self.get();
    else
      co_return;
    // Others hold the connection while the wait starts; once it is dropped, its group and the
    // timer's end both cut the wait short.
    boost::system::error_code ec;
    co_await connection->timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    auto self = weak.lock();
    if (!self || self->closed_)
      co_return;
    if (ec)
      continue;  // re-armed
    // Forgets the deadline just passed; otherwise arm_timer() would take an equal new one for
    // already armed and leave the timer as it is.
    self->armed_at_ = kNever;
    self->on_expiry();
  }
}

// The on_ handlers run inside ngtcp2_conn_read_pkt, before it returns. What they want written
// waits for the flush scheduled at the end, which also carries the acknowledgements.
void Connection::receive(std::span<const std::uint8_t> packet) {
  affinity_.check_caller(kWhat);
  if (closed_)
    return;
  const auto now = now_ns();
  last_heard_ = now;
  ngtcp2_path path{{reinterpret_cast<sockaddr*>(&local_addr_), local_len_},
                   {reinterpret_cast<sockaddr*>(&remote_addr_), remote_len_},
                   nullptr};
  ngtcp2_pkt_info info{};
  const int rv = ngtcp2_conn_read_pkt(conn_, &path, &info, packet.data(), packet.size(), now);
  if (rv != 0) {
    fail_with(rv);
    return;
  }
  schedule_flush();
}

// Posts at most one flush at a time: the flag is cleared just before flush() runs, so a request
// made during that pass posts another. Posting also keeps ngtcp2 from being asked to write from
// inside its own callbacks. The weak pointer lets the connection go while the call is pending.
void Connection::schedule_flush() {
  if (flush_scheduled_ || closed_)
    return;
  flush_scheduled_ = true;
  asio::post(executor_, [weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      self->flush_scheduled_ = false;
      self->flush();
    }
  });
}

// queued_ mirrors presence in send_queue_, so a stream stands there once however often it asks. A
// blocked stream stays out until on_stream_credit() clears the mark. The flush is scheduled in
// either case, as control frames may be waiting.
void Connection::want_send(const std::shared_ptr<QuicStream>& stream) {
  if (!stream->queued_ && !stream->blocked_ && stream->has_unsent()) {
    stream->queued_ = true;
    send_queue_.push_back(stream);
  }
  schedule_flush();
}

void Connection::flush() {
  if (closed_ || !conn_)
    return;
  const auto now = now_ns();
  // Neither larger than the buffer nor than what the path is currently believed to carry.
  const std::size_t payload =
      std::min(kPacketBuffer, ngtcp2_conn_get_path_max_tx_udp_payload_size(conn_));
  const std::size_t quantum = ngtcp2_conn_get_send_quantum(conn_);
  // ngtcp2's send quantum in bytes becomes a count of packets: 12000 with a payload of 1200 gives
  // 10. A quantum smaller than one packet still gives 1, and a huge one stops at 64.
  const std::size_t max_packets =
      std::clamp<std::size_t>(quantum / std::max<std::size_t>(payload, 1), 1, kMaxPacketsPerFlush);
  std::array<std::uint8_t, kPacketBuffer> buffer;
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info info{};
  std::size_t packets = 0;
  // Streams tried in a row without anything taken; once every queued one was, only
  // acknowledgements and control frames are left to write.
  std::size_t fruitless = 0;
  const std::size_t unsent_before = unsent_;

  // Leaving the queue has to clear queued_, or want_send() would take the stream for queued and
  // not add it again.
  auto drop_front = [&] {
    if (auto s = send_queue_.front().lock())
      s->queued_ = false;
    send_queue_.pop_front();
  };
  // The stream only changes its place, so queued_ stays set.
  auto rotate = [&] {
    auto front = send_queue_.front();
    send_queue_.pop_front();
    send_queue_.push_back(front);
  };

  for (;;) {
    std::shared_ptr<QuicStream> s;
    // Looks for the next stream that can send and drops entries that are gone, closed, blocked or
    // drained. Once as many turns in a row were fruitless as there are entries, `s` stays empty
    // and the call below writes without stream data.
    while (!send_queue_.empty() && fruitless < send_queue_.size()) {
      s = send_queue_.front().lock();
      if (s && s->has_unsent() && !s->blocked_ && !s->closed_)
        break;
      drop_front();
      s.reset();
    }
    std::array<ngtcp2_vec, kMaxVecs> vecs;
    std::size_t count = 0;
    std::size_t offered = 0;
    bool all = true;
    std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_NONE;
    // -1 tells ngtcp2 that no stream data is offered; it then finishes an open packet or writes
    // control frames.
    std::int64_t id = -1;
    if (s) {
      id = s->id_;
      // Lets ngtcp2 leave the packet open while there is room, so that small pieces of several
      // streams share one.
      flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
      // The offset concerns only the first chunk, part of which may have been taken earlier:
      // chunks of 100 and 50 bytes with offset 30 are offered as 70 and 50, 120 in all.
      std::size_t skip = s->pending_offset_;
      for (auto& chunk : s->pending_) {
        if (count == vecs.size()) {
          all = false;
          break;
        }
        vecs[count].base = chunk.data() + skip;
        vecs[count].len = chunk.size() - skip;
        offered += vecs[count].len;
        ++count;
        skip = 0;
      }
      // The end may be announced only with the last bytes on offer: with 20 chunks pending the
      // first 16 go without FIN.
      if (all && s->fin_wanted_)
        flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
    }
    ngtcp2_ssize taken = -1;
    const auto n = ngtcp2_conn_writev_stream(conn_, &ps.path, &info, buffer.data(), payload, &taken,
                                             flags, id, vecs.data(), count, now);
    // `taken` stays negative when no stream frame was written. It is looked at before `n`, since
    // NGTCP2_ERR_WRITE_MORE is negative too, yet bytes were taken.
    if (s && taken >= 0) {
      // ngtcp2 sends the FIN only along with all that was offered. A bare FIN has 0 offered and 0
      // taken, and so still counts as progress.
      const bool fin =
          (flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && static_cast<std::size_t>(taken) == offered;
      const bool progress = taken > 0 || fin;
      s->taken(static_cast<std::size_t>(taken), fin);
      unsent_ -= static_cast<std::size_t>(taken);
      if (!s->has_unsent()) {
        drop_front();
      } else if (progress) {
        fruitless = 0;
      } else {
        rotate();
        ++fruitless;
      }
    }
    if (n < 0) {
      // Not a failure: the packet is still open in `buffer`, and the next turn must go on filling
      // or finish it before anything is sent.
      if (n == NGTCP2_ERR_WRITE_MORE)
        continue;
      // The peer's flow control for this stream is used up. Others may still send, so only this
      // one leaves the queue; on_stream_credit() brings it back.
      if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
        s->blocked_ = true;
        drop_front();
        continue;
      }
      if (n == NGTCP2_ERR_STREAM_SHUT_WR || n == NGTCP2_ERR_STREAM_NOT_FOUND) {
        // This side did not end it: the peer asked it to stop (ngtcp2 answered with a reset).
        if (!s->send_error_)
          s->send_error_ = "stream stopped by the peer";
        // unsent_ of the connection is the sum over its streams, so what this one will no longer
        // send is taken off before its own count is cleared.
        unsent_ -= s->unsent_;
        s->unsent_ = 0;
        drop_front();
        continue;
      }
      fail_with(static_cast<int>(n));
      return;
    }
    // Nothing left to write, or congestion control allows no more for now; an acknowledgement or
    // the timer starts the next pass.
    if (n == 0)
      break;
    send_(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
    ++packets_sent_;
    // A new packet has room again, so streams that did not fit into the last one get another try.
    fruitless = 0;
    if (++packets >= max_packets)
      break;
  }
  // Tells the pacer that this burst is over. It must precede arm_timer(), because the time of the
  // next permitted burst becomes part of ngtcp2's expiry.
  ngtcp2_conn_update_pkt_tx_time(conn_, now);
  if (unsent_ < unsent_before)
    sent_.notify();
  arm_timer();
}

// Takes the earlier of ngtcp2's expiry and the next keep-alive: last heard at 10 s, last nudged at
// 12 s, every 5 s gives 17 s, which wins over an expiry at 30 s. Setting the timer cancels the
// wait in timer_loop(), which then waits anew, so an unchanged deadline is left alone.
void Connection::arm_timer() {
  if (closed_)
    return;
  std::uint64_t deadline = ngtcp2_conn_get_expiry(conn_);
  if (options_.keep_alive.count() > 0 && established_)
    deadline = std::min(deadline, std::max(last_heard_, last_nudge_) + ns(options_.keep_alive));
  if (deadline == armed_at_)
    return;
  armed_at_ = deadline;
  if (deadline == kNever) {
    timer_.expires_at(asio::steady_timer::time_point::max());
  } else {
    timer_.expires_at(asio::steady_timer::time_point(
        std::chrono::nanoseconds(static_cast<std::int64_t>(deadline))));
  }
}

void Connection::on_expiry() {
  if (closed_)
    return;
  const auto now = now_ns();
  // The timer may have fired for the keep-alive alone, with nothing due in ngtcp2.
  if (ngtcp2_conn_get_expiry(conn_) <= now) {
    const int rv = ngtcp2_conn_handle_expiry(conn_, now);
    if (rv != 0) {
      fail_with(rv);
      return;
    }
  }
  keep_alive(now);
  // Sends what expiry and keep-alive produced, and arms the timer for the next deadline.
  flush();
}

void Connection::keep_alive(std::uint64_t now) {
  const auto every = ns(options_.keep_alive);
  if (every == 0 || !established_)
    return;
  // The same sum as in arm_timer(): the timer fires just when both tests let the nudge through.
  // Changed in one place only, it would wake for nothing or too late.
  if (now < last_heard_ + every || now < last_nudge_ + every)
    return;
  // ngtcp2 has no PING of its own to send here; one more stream for the peer is a frame that it
  // must acknowledge, and costs nothing.
  last_nudge_ = now;
  ngtcp2_conn_extend_max_streams_uni(conn_, 1);
}

// Turns an ngtcp2 error into the reason that waiters see. Cases that return at once send nothing,
// as the connection is already closing or given up; those that break first tell the peer why.
void Connection::fail_with(int liberr) {
  if (closed_)
    return;
  std::string why;
  switch (liberr) {
    case NGTCP2_ERR_DRAINING:
    case NGTCP2_ERR_CLOSING: {
      ngtcp2_connection_close_error error;
      ngtcp2_conn_get_connection_close_error(conn_, &error);
      fail(close_text(error));
      return;
    }
    case NGTCP2_ERR_IDLE_CLOSE:
      fail("the connection was idle for too long");
      return;
    case NGTCP2_ERR_HANDSHAKE_TIMEOUT:
      fail("the QUIC handshake timed out");
      return;
    case NGTCP2_ERR_DROP_CONN:
      fail("the connection was dropped");
      return;
    case NGTCP2_ERR_CRYPTO: {
      // Asked first because a refused certificate explains more than the bare TLS alert that
      // follows from it.
      const std::string problem = tls_ ? certificate_problem(tls_.get()) : std::string();
      if (!problem.empty()) {
        why = fmt::format("the server's certificate was refused: {}", problem);
      } else {
        why = fmt::format("the TLS handshake failed: {}",
                          alert_text(ngtcp2_conn_get_tls_alert(conn_)));
      }
      break;
    }
    default:
      why = fmt::format("QUIC error: {}", ngtcp2_strerror(liberr));
  }
  // Tell the peer, when the connection is still in a state to.
  ngtcp2_connection_close_error error;
  ngtcp2_connection_close_error_default(&error);
  // A TLS alert travels as 0x100 plus its number: bad_certificate, 42, becomes 0x12a. Other errors
  // are mapped from ngtcp2's own code.
  if (liberr == NGTCP2_ERR_CRYPTO) {
    ngtcp2_connection_close_error_set_transport_error_tls_alert(
        &error, ngtcp2_conn_get_tls_alert(conn_), nullptr, 0);
  } else {
    ngtcp2_connection_close_error_set_transport_error_liberr(&error, liberr, nullptr, 0);
  }
  // Before fail(), whose callback closes the socket of a dialled connection: afterwards the packet
  // could not leave.
  send_close(error);
  fail(why);
}

void Connection::send_close(const ngtcp2_connection_close_error& error) {
  std::array<std::uint8_t, kPacketBuffer> buffer;
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info info{};
  const auto n = ngtcp2_conn_write_connection_close(conn_, &ps.path, &info, buffer.data(),
                                                    buffer.size(), &error, now_ns());
  // Best effort: when no packet could be written, the callers still go on to fail().
  if (n > 0)
    send_(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
}

void Connection::fail(const std::string& why) {
  if (closed_)
    return;
  // Set before anyone is told, so that calls coming back from streams, waiters or the callback
  // find the connection closed and return.
  closed_ = true;
  close_reason_ = why;
  // Iterates over a copy, which holds the streams and stays whole even if streams_ changes while
  // they are told.
  auto streams = streams_;
  for (auto& [id, s] : streams)
    s->fail(why);
  // The streams nobody accepted yet fail too, and stay queued for accept() in their order.
  for (std::size_t n = incoming_.size(); n > 0; --n) {
    auto s = *incoming_.try_next();
    std::static_pointer_cast<QuicStream>(s)->fail(why);
    incoming_.post(std::move(s));
  }
  incoming_.close();
  boost::system::error_code ec;
  timer_.cancel();
  sent_.notify();
  streams_changed_.notify();
  closed_changed_.notify();
  if (on_closed_) {
    // Moved out before the call: it runs once, and what it captured, such as a socket, is released
    // when this block ends.
    auto callback = std::move(on_closed_);
    on_closed_ = nullptr;
    callback();
  }
}

void Connection::close(std::uint64_t code, const std::string& reason) {
  affinity_.check_caller(kWhat);
  if (closed_)
    return;
  ngtcp2_connection_close_error error;
  ngtcp2_connection_close_error_default(&error);
  ngtcp2_connection_close_error_set_application_error(
      &error, code, reinterpret_cast<const std::uint8_t*>(reason.data()), reason.size());
  send_close(error);
  fail(reason.empty() ? std::string("connection closed") : "connection closed: " + reason);
}

async::Task<std::string> Connection::closed() {
  affinity_.check_caller(kWhat);
  // established() waits on the same event, which the end of the handshake notifies too; hence a
  // loop that looks at closed_ after each wake-up.
  while (!closed_)
    co_await closed_changed_.wait();
  co_return close_reason_;
}

async::Task<void> Connection::established() {
  affinity_.check_caller(kWhat);
  while (!established_ && !closed_)
    co_await closed_changed_.wait();
  // Tests established_ alone: a connection that completed its handshake and closed since does not
  // throw here, which is why open() checks closed_ itself.
  if (!established_)
    throw Error(close_reason_);
}

async::Task<transport::StreamPtr> Connection::open_bidi() {
  return open(false);
}

async::Task<transport::StreamPtr> Connection::open_uni() {
  return open(true);
}

async::Task<transport::StreamPtr> Connection::open(bool uni) {
  affinity_.check_caller(kWhat);
  // Holds the connection across the waits below, as the caller may drop its own pointer meanwhile.
  auto keep = shared_from_this();
  co_await established();
  for (;;) {
    // Checked on every turn because fail() also wakes this wait; an opener held back by the peer's
    // limit then gets the reason for the close.
    if (closed_)
      throw Error(close_reason_);
    std::int64_t id = -1;
    const int rv = uni ? ngtcp2_conn_open_uni_stream(conn_, &id, nullptr)
                       : ngtcp2_conn_open_bidi_stream(conn_, &id, nullptr);
    if (rv == 0)
      co_return add_stream(id, true);
    if (rv != NGTCP2_ERR_STREAM_ID_BLOCKED)
      throw Error(fmt::format("couldn't open a stream: {}", ngtcp2_strerror(rv)));
    // The peer allows no more streams for now; it raises the limit as streams end.
    co_await streams_changed_.wait();
  }
}

async::Task<transport::StreamPtr> Connection::accept() {
  affinity_.check_caller(kWhat);
  auto keep = shared_from_this();
  auto s = co_await incoming_.next();
  // The queue ends empty-handed once fail() has closed it, and by then close_reason_ is set.
  if (!s)
    throw Error(close_reason_);
  co_return std::move(*s);
}

transport::TransportStats Connection::stats() const {
  affinity_.check_caller(kWhat);
  transport::TransportStats out;
  out.carriage = "quic";
  out.packets_sent = packets_sent_;
  if (!conn_)
    return out;
  ngtcp2_conn_stat figures;
  ngtcp2_conn_get_conn_stat(conn_, &figures);
  // Before the first round trip is measured there is nothing to divide by, and both figures are
  // left unset.
  if (figures.min_rtt != kNever && figures.smoothed_rtt > 0) {
    out.rtt = std::chrono::nanoseconds(figures.smoothed_rtt);
    // One congestion window per round trip, in bits: 100000 bytes over 20 ms are 40 Mbit/s. In
    // 64-bit integers the product would overflow from a window of about 2.3 GB, hence long double
    // and the clamp.
    const long double bps =
        static_cast<long double>(figures.cwnd) * 8 * 1e9L / figures.smoothed_rtt;
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    out.bandwidth_bps =
        bps >= static_cast<long double>(kMax) ? kMax : static_cast<std::uint64_t>(bps);
  }
  if (figures.delivery_rate_sec > 0)
    out.send_bps = figures.delivery_rate_sec * 8;
  // Packets carrying stream data that ngtcp2 declared lost, on streams open and gone.
  std::uint64_t lost = closed_streams_lost_;
  for (const auto& [id, s] : streams_)
    lost += ngtcp2_conn_get_stream_loss_count(conn_, id);
  out.packets_lost = lost;
  return out;
}

std::shared_ptr<QuicStream> Connection::stream(std::int64_t id) const {
  auto it = streams_.find(id);
  return it == streams_.end() ? nullptr : it->second;
}

// The map owns the stream while the stream gets only a weak pointer back, so the two do not keep
// each other alive.
std::shared_ptr<QuicStream> Connection::add_stream(std::int64_t id, bool local) {
  auto s = std::make_shared<QuicStream>(weak_from_this(), id, local);
  streams_[id] = s;
  return s;
}

// Returns flow-control credit once a reader has taken bytes. Credit for a stream that is gone
// would be pointless, but the connection's window is shared by all streams: without its share back
// it would shrink with each stream closed before it was read out.
void Connection::consumed(std::int64_t stream_id, std::uint64_t bytes) {
  if (closed_ || bytes == 0)
    return;
  if (streams_.count(stream_id))
    ngtcp2_conn_extend_max_stream_offset(conn_, stream_id, bytes);
  ngtcp2_conn_extend_max_offset(conn_, bytes);
  schedule_flush();
}

// The protocol is read before the waiters wake, so that established() returns with it in place.
void Connection::on_handshake_completed() {
  established_ = true;
  protocol_ = selected_alpn(tls_.get());
  closed_changed_.notify();
}

void Connection::on_stream_open(std::int64_t id) {
  incoming_.post(add_stream(id, false));
}

void Connection::on_stream_data(std::int64_t id, bool fin, std::span<const std::uint8_t> data) {
  auto s = stream(id);
  if (!s)
    return;
  // Copied because ngtcp2 lends `data` only for the length of the callback. When the buffer
  // accepts the bytes, no credit is given here; that waits for consumed().
  if (!s->buffer_.push(Bytes(data.begin(), data.end()), fin)) {
    // Nobody reads it any more: the peer gets its credit back at once.
    ngtcp2_conn_extend_max_stream_offset(conn_, id, data.size());
    ngtcp2_conn_extend_max_offset(conn_, data.size());
  }
}

void Connection::on_stream_close(std::int64_t id, std::optional<std::uint64_t> code) {
  auto s = stream(id);
  if (!s)
    return;
  // Added before the stream leaves streams_, as stats() sums the streams still there and relies on
  // this total for the others.
  closed_streams_lost_ += ngtcp2_conn_get_stream_loss_count(conn_, id);
  s->closed_ = true;
  // A stream that ends without its FIN counts as reset.
  s->buffer_.reset(code.value_or(0));
  // Keeps an earlier, more precise error, and leaves a sending side that had ended properly
  // without one.
  if (!s->send_closed_ && !s->send_error_)
    s->send_error_ = "the stream was closed";
  unsent_ -= s->unsent_;
  s->unsent_ = 0;
  sent_.notify();
  streams_.erase(id);
  // A stream the peer opened makes room for another.
  const bool peer_opened = ((id & 0x1) != 0) != server_;
  // Bit 0 of a stream ID is set when the server opened it, bit 1 when it is one-way. To a client
  // ID 3 is therefore the peer's, and one more one-way stream is allowed; ID 0 is its own and
  // grants nothing.
  if (peer_opened) {
    if (id & 0x2)
      ngtcp2_conn_extend_max_streams_uni(conn_, 1);
    else
      ngtcp2_conn_extend_max_streams_bidi(conn_, 1);
  }
}

// Ends only the reading side; the stream stays in streams_ until on_stream_close().
void Connection::on_stream_reset(std::int64_t id, std::uint64_t code) {
  if (auto s = stream(id))
    s->buffer_.reset(code);
}

void Connection::on_acked(std::int64_t id, std::uint64_t offset, std::uint64_t length) {
  if (auto s = stream(id))
    s->acked(offset, length);
}

void Connection::on_stream_credit(std::int64_t id) {
  if (auto s = stream(id)) {
    // Cleared first, since want_send() passes over a stream still marked as blocked.
    s->blocked_ = false;
    want_send(s);
  }
}

// Owns the socket but not the connection, which it locks anew after each wait. Closing the
// connection closes the socket, which ends a pending receive, and the check that follows leaves
// the loop.
async::Task<void> Connection::read_datagrams(std::shared_ptr<udp::socket> socket,
                                             std::weak_ptr<Connection> weak) {
  // Large enough for any UDP datagram, so none is cut short.
  std::vector<std::uint8_t> buffer(65536);
  for (;;) {
    boost::system::error_code ec;
    std::size_t n = co_await socket->async_receive(asio::buffer(buffer),
                                                   asio::redirect_error(asio::use_awaitable, ec));
    auto connection = weak.lock();
    if (!connection || connection->is_closed())
      break;
    // An unreachable port reported for an earlier datagram is no reason to give up: the
    // handshake's own time-out decides.
    if (ec == asio::error::connection_refused)
      continue;
    if (ec) {
      connection->close(0, "the socket failed");
      break;
    }
    connection->receive(std::span<const std::uint8_t>(buffer.data(), n));
    // Take what else has arrived before the connection writes again.
    for (int i = 0; i < 64 && !connection->is_closed(); ++i) {
      // Relies on the non-blocking mode set in dial(): when nothing is waiting it returns an error
      // that ends the batch instead of holding up the thread. The limit of 64 lets other work on
      // the executor have its turn.
      n = socket->receive(asio::buffer(buffer), 0, ec);
      if (ec)
        break;
      connection->receive(std::span<const std::uint8_t>(buffer.data(), n));
    }
  }
}

std::string unresolved_text(std::string_view host, const boost::system::error_code& ec) {
  // An unset `ec` means that the look-up itself worked but found nothing.
  return fmt::format("couldn't resolve {}: {}", host, ec ? ec.message() : "no address found");
}

async::Task<std::shared_ptr<Connection>> dial(
    asio::any_io_executor executor, DialTarget target, ConnectionOptions options,
    std::function<void(const std::shared_ptr<Connection>&)> started) {
  udp::resolver resolver(executor);
  boost::system::error_code ec;
  auto results = co_await resolver.async_resolve(target.host, target.port,
                                                 asio::redirect_error(asio::use_awaitable, ec));
  if (ec || results.empty())
    throw Error(unresolved_text(target.host, ec));
  const udp::endpoint remote = results.begin()->endpoint();
  auto socket = std::make_shared<udp::socket>(executor, remote.protocol());
  // Fixes the peer for plain send and receive calls, and settles the local address that
  // local_endpoint() reports below.
  socket->connect(remote, ec);
  if (ec)
    throw Error(fmt::format("couldn't reach {}: {}", target.host, ec.message()));
  socket->non_blocking(true);
  // Larger buffers are a wish: the system may refuse or cap them, and the result in `ec` is not
  // looked at.
  socket->set_option(asio::socket_base::receive_buffer_size(4 * 1024 * 1024), ec);
  socket->set_option(asio::socket_base::send_buffer_size(4 * 1024 * 1024), ec);
  auto credentials = Credentials::client(target.extra_ca_file);
  // A datagram that cannot be sent, for a full buffer too, is simply lost; QUIC notices and sends
  // its content again.
  auto send = [socket](std::span<const std::uint8_t> packet) {
    boost::system::error_code ignored;
    socket->send(asio::buffer(packet.data(), packet.size()), 0, ignored);
  };
  // The first packets leave before this returns. An early answer waits in the socket until
  // read_datagrams() starts.
  auto connection = Connection::client(executor, socket->local_endpoint(), remote, target.host,
                                       std::move(credentials), std::move(options), send);
  connection->on_closed([socket] {
    boost::system::error_code ignored;
    socket->close(ignored);
  });
  connection->tasks_.spawn(Connection::read_datagrams(socket, connection));
  // Called while the handshake still runs, so the caller has the connection in hand, and can close
  // it, before this coroutine returns.
  if (started)
    started(connection);
  co_await connection->established();
  co_return connection;
}

}  // namespace vellora::quic
