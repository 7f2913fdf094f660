/*
 * Runs one WebTransport session over one QUIC connection, from the CONNECT exchange to the close.
 * connect and accept settle the request and its answer, then start spawns one task that reads the
 * CONNECT stream and one that watches the connection. Whichever way a session finishes, end
 * records the first reason and wakes the waiters, which read closed_ and close_reason_.
 * Application streams pass through SessionStream, which hides the session's stream header and maps
 * error codes.
 */
#include "carriage/webtransport/session.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/unicode.hpp"
#include "carriage/webtransport/qpack.hpp"

namespace vellora::webtransport {
namespace {

constexpr auto kNoError = static_cast<std::uint64_t>(H3Error::no_error);
// A stream that names a session this side does not have.
constexpr std::uint64_t kBufferedStreamRejected = 0x3994bd84;

// Caps the code at 32 bits, the size of a session error code: 0x100000000 becomes 0xffffffff,
// where a plain cast would turn it into 0.
std::uint32_t session_code(std::uint64_t code) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(code, 0xffffffff));
}

// A stream of the session: its first varints are read (or written) already, and its error
// codes travel in HTTP/3's space.
class SessionStream : public transport::Stream {
 public:
  SessionStream(StreamPtr inner, Bytes rest) : inner_(std::move(inner)), rest_(std::move(rest)) {}

  std::uint64_t id() const override { return inner_->id(); }
  async::Task<std::optional<Bytes>> read() override {
    // Payload that arrived together with the stream's header is handed out first, otherwise the
    // application would miss its opening bytes.
    if (!rest_.empty()) {
      Bytes first = std::move(rest_);
      // A moved-from buffer has no promised content, so it is cleared to make sure the next read
      // goes to the inner stream.
      rest_.clear();
      co_return first;
    }
    co_return co_await inner_->read();
  }
  void stop(std::uint64_t code) override { inner_->stop(to_http3_error(session_code(code))); }
  async::Task<void> write(Bytes data) override { co_await inner_->write(std::move(data)); }
  void finish() override { inner_->finish(); }
  void reset(std::uint64_t code) override { inner_->reset(to_http3_error(session_code(code))); }

 private:
  StreamPtr inner_;
  Bytes rest_;
};

// Both references have to stay valid until the write completes, so callers keep the fields in a
// named local across the await. With `fin` the message is complete; a CONNECT and its acceptance
// leave the stream open for the session.
async::Task<void> send_fields(transport::Stream& stream, const Fields& fields, bool fin) {
  Bytes frame = encode_frame(frame_type::headers, encode_fields(fields));
  co_await stream.write(std::move(frame));
  if (fin)
    stream.finish();
}

// The first HEADERS of a message; DATA or a control frame before it is an error.
async::Task<std::optional<Fields>> read_headers(FrameStream& frames) {
  // Nullopt means the stream ended before any frame, which the client treats as an error and the
  // server as a request to pass over.
  auto frame = co_await frames.next();
  if (!frame)
    co_return std::nullopt;
  if (frame->type != frame_type::headers) {
    throw H3Failure(
        H3Error::frame_unexpected,
        fmt::format("a message starts with frame type {:#x}, not HEADERS", frame->type));
  }
  co_return decode_fields(frame->payload);
}

bool offered(const std::vector<std::string>& protocols, const std::string& p) {
  return std::find(protocols.begin(), protocols.end(), p) != protocols.end();
}

}  // namespace

// id_ is read from connect_, not from the parameter, which has been moved from by then. This works
// because connect_ is declared before id_ in the class.
Session::Session(asio::any_io_executor executor, async::Clock* clock,
                 std::shared_ptr<Connection> connection, StreamPtr connect, ConnectRequest request,
                 std::optional<std::string> protocol)
    : clock_(clock),
      connection_(std::move(connection)),
      connect_(std::move(connect)),
      id_(connect_->id()),
      request_(std::move(request)),
      protocol_(std::move(protocol)),
      tasks_(std::move(executor)) {}

Session::~Session() {
  // Dropped while open: the session was the connection's one use, so the connection ends with it
  // and the peer hears so rather than waiting for an idle time-out.
  if (!closed_)
    connection_->quic()->close(kNoError, "session dropped");
}

// Separate from the constructor because the tasks take weak pointers, which need a shared_ptr that
// already owns the session.
void Session::start(const std::shared_ptr<Session>& session, FrameStream frames) {
  session->tasks_.spawn(read_connect_stream(session, std::move(frames)));
  session->tasks_.spawn(watch_connection(session, session->connection_->quic()));
}

async::Task<std::shared_ptr<Session>> Session::connect(TransportPtr quic, ClientOptions options) {
  auto executor = co_await asio::this_coro::executor;
  auto connection = Connection::start(executor, quic, false);
  try {
    // Extended CONNECT may only follow the server's word that it takes it.
    const Settings settings = co_await connection->peer_settings();
    // A setting the server did not send counts as 0, that is, as not supported.
    if (settings.get(setting::enable_connect_protocol).value_or(0) != 1)
      throw Error("the server does not take extended CONNECT requests");
    // Either setting is enough; the server is turned down only when both are missing or 0.
    if (settings.get(setting::webtransport_draft02).value_or(0) == 0 &&
        settings.get(setting::webtransport_max_sessions).value_or(0) == 0) {
      throw Error("the server does not offer WebTransport");
    }
    auto stream = co_await quic->open_bidi();
    ConnectRequest request{
        .authority = options.authority, .path = options.path, .protocols = options.protocols};
    const Fields fields = connect_request(request);
    co_await send_fields(*stream, fields, false);
    // One reader serves all answers and then moves into the session, so bytes it has buffered past
    // the final HEADERS are not lost.
    FrameStream frames(stream, {});
    for (;;) {
      auto answer = co_await read_headers(frames);
      if (!answer)
        throw Error("the server ended the CONNECT stream without answering");
      const unsigned status = response_status(*answer);
      // A 103, for example, is read and dropped, and the loop waits for the next HEADERS.
      if (status < 200)
        continue;  // an interim answer
      if (status >= 300) {
        stream->stop(static_cast<std::uint64_t>(H3Error::request_cancelled));
        throw ConnectRefused(
            status, fmt::format("the server answered the WebTransport request with {}", status));
      }
      std::optional<std::string> chosen;
      if (auto selected = find_field(*answer, kSelectedProtocol)) {
        chosen = parse_sf_item(*selected);
        // Refuses both an unreadable choice and one outside the offer. An answer without the
        // header is fine: chosen stays empty and protocol() returns an empty string.
        if (!chosen || !offered(options.protocols, *chosen)) {
          throw Error(
              fmt::format("the server chose the protocol {}, which was not offered", *selected));
        }
      }
      // The constructor is private, so std::make_shared could not call it.
      std::shared_ptr<Session> session(new Session(executor, options.clock, connection, stream,
                                                   std::move(request), std::move(chosen)));
      start(session, std::move(frames));
      co_return session;
    }
  } catch (const H3Failure& failure) {
    // Only a breach of HTTP/3 is reported to the connection. A refusal or a missing feature throws
    // another error type and passes straight to the caller.
    connection->fail(failure);
    throw;
  }
}

// Takes requests one at a time until one becomes a session. A refused, broken or abandoned request
// leads to the next round, while a framing or field decoding failure in its HEADERS fails the
// connection and leaves the loop.
async::Task<std::shared_ptr<Session>> Session::accept(TransportPtr quic, ServerOptions options) {
  auto executor = co_await asio::this_coro::executor;
  auto connection = Connection::start(executor, quic, true);
  for (;;) {
    PeerStream peer = co_await connection->next_request();
    auto stream = peer.stream;
    // The bytes already read while the stream was being sorted are parsed before anything new.
    FrameStream frames(stream, std::move(peer.rest));
    std::optional<Fields> fields;
    try {
      fields = co_await read_headers(frames);
    } catch (const H3Failure& failure) {
      connection->fail(failure);
      throw;
    } catch (const std::exception&) {
      continue;  // the client gave up on this request
    }
    if (!fields)
      continue;
    ConnectRequest request;
    // The failure is noted here and handled below because a catch block may not contain co_await,
    // which the 404 answer needs.
    std::optional<H3Error> broken;
    try {
      request = parse_connect_request(*fields);
    } catch (const H3Failure& failure) {
      broken = failure.code();
    }
    if (broken) {
      // A faulty CONNECT has both directions of its stream aborted with the error code, whereas a
      // request with another method or none gets a proper answer.
      if (find_field(*fields, ":method") == "CONNECT") {
        stream->stop(static_cast<std::uint64_t>(*broken));
        stream->reset(static_cast<std::uint64_t>(*broken));
      } else {
        // Anything but WebTransport: there is nothing else here.
        const Fields not_found = {{":status", "404"}};
        co_await send_fields(*stream, not_found, true);
      }
      continue;
    }
    // The client's SETTINGS say whether it speaks what the answer assumes.
    co_await connection->peer_settings();
    // Starts as status 200 without a protocol, which is what a request that offers nothing gets
    // when no callback is set.
    Answer answer;
    if (options.answer) {
      answer = options.answer(request);
    } else if (!request.protocols.empty()) {
      answer.protocol = request.protocols.front();
    }
    if (answer.status < 200 || answer.status >= 300) {
      const Fields refusal = connect_response(answer.status, std::nullopt);
      co_await send_fields(*stream, refusal, true);
      continue;
    }
    // A callback's choice that the client did not offer is dropped, and the session is accepted
    // without a protocol. The client side would reject such an answer.
    if (answer.protocol && !offered(request.protocols, *answer.protocol))
      answer.protocol.reset();
    connection->stop_requests();
    const Fields accepted = connect_response(answer.status, answer.protocol);
    co_await send_fields(*stream, accepted, false);
    std::shared_ptr<Session> session(new Session(executor, options.clock, connection, stream,
                                                 std::move(request), std::move(answer.protocol)));
    start(session, std::move(frames));
    co_return session;
  }
}

// The session is locked only after a frame has arrived, and the lock is released before the next
// wait. Holding it across the wait would keep a session alive that its users have dropped.
async::Task<void> Session::read_connect_stream(std::weak_ptr<Session> weak, FrameStream frames) {
  try {
    // One parser serves the whole stream, since capsule boundaries need not match those of DATA
    // frames.
    CapsuleParser parser;
    for (;;) {
      auto frame = co_await frames.next();
      if (!frame)
        break;
      if (frame->type == frame_type::headers)
        continue;  // trailers say nothing to a session
      if (frame->type != frame_type::data) {
        throw H3Failure(H3Error::frame_unexpected,
                        fmt::format("frame type {:#x} on the CONNECT stream", frame->type));
      }
      std::vector<Capsule> capsules;
      parser.feed(frame->payload, capsules);
      auto self = weak.lock();
      if (!self)
        co_return;
      for (const auto& capsule : capsules) {
        // The first close capsule counts and later ones are ignored. It is only recorded here; the
        // session ends once the peer finishes the stream.
        if (capsule.type == capsule_type::close_session && !self->peer_close_)
          self->peer_close_ = decode_close_session(capsule.payload);
      }
    }
    auto self = weak.lock();
    if (!self)
      co_return;
    // Set before the notify, so that a lingering close wakes up and finds it true. The notify is
    // needed here as well because end returns early when this side has closed already.
    self->connect_finished_ = true;
    self->changed_.notify();
    if (const auto& close = self->peer_close_) {
      // A close with code 7 and no reason reads "session closed by peer (code 7)"; with a reason
      // the text replaces the code, which stays available through peer_close().
      self->end(close->reason.empty()
                    ? fmt::format("session closed by peer (code {})", close->code)
                    : fmt::format("session closed by peer: {}", unicode::peer_text(close->reason)));
    } else {
      self->end("session closed by peer");
    }
    // The peer is done with the session; so is this side, and with the connection under it.
    self->connect_->finish();
    self->connection_->quic()->close(kNoError, "session closed");
  } catch (const H3Failure& failure) {
    if (auto self = weak.lock()) {
      // A protocol breach takes the connection down with the session; the handler below ends just
      // the session.
      self->connection_->fail(failure);
      self->end(failure.what());
    }
  } catch (const std::exception& e) {
    if (auto self = weak.lock())
      self->end(error_text(e));
  }
}

// Holds the transport through its own parameter, so the wait does not depend on the session. If
// the session has closed by then, end keeps the earlier reason.
async::Task<void> Session::watch_connection(std::weak_ptr<Session> weak, TransportPtr quic) {
  std::string why = co_await quic->closed();
  if (auto self = weak.lock())
    self->end(why);
}

async::Task<void> Session::linger_and_close(std::shared_ptr<Session> self, Bytes capsule) {
  try {
    co_await self->connect_->write(std::move(capsule));
    self->connect_->finish();
    // Give the peer a moment to read the capsule and finish its side before the connection
    // ends under both.
    async::Clock& clock = *self->clock_;
    // The deadline is fixed once, so wake-ups do not extend it: after one at 200 ms, the next wait
    // lasts at most 300 ms.
    const auto until = async::saturating_add(clock.now(), kCloseLinger);
    // The conditions are tested again after each wake-up because both notifies also fire for other
    // changes.
    while (!self->connect_finished_ && !self->connection_->ended() && clock.now() < until) {
      std::vector<async::Notify*> points{&self->changed_, &self->connection_->changed()};
      auto changed = async::Notify::wait_any(std::move(points));
      co_await async::with_timeout(until - clock.now(), std::move(changed), clock);
    }
  } catch (const std::exception&) {
    // The connection is gone already.
  }
  // Reached after a failed write too. close_reason_ is set already, since close calls end before
  // it spawns this task.
  self->connection_->quic()->close(kNoError, self->close_reason_);
}

// The first caller decides the reason and later calls do nothing, so the tasks and close may race
// to it. The flag and the reason are stored before the notifies, because a woken waiter reads
// both.
void Session::end(const std::string& why) {
  if (closed_)
    return;
  closed_ = true;
  close_reason_ = why;
  connection_->stop_requests();
  changed_.notify();
  connection_->changed().notify();
}

void Session::close(std::uint64_t code, const std::string& reason) {
  if (closed_)
    return;
  // Comes before the farewell is sent: from here on a second close returns at once, and open and
  // accept fail with this reason.
  end(reason.empty() ? "session closed" : reason);
  Bytes frame = encode_frame(
      frame_type::data,
      encode_capsule(encode_close_session({.code = session_code(code), .reason = reason})));
  // The farewell holds the session, for at most the linger: one closed and dropped at once
  // still tells the peer why, and its connection ends after that.
  tasks_.spawn(linger_and_close(shared_from_this(), std::move(frame)));
}

async::Task<std::string> Session::closed() {
  // A loop, since changed_ also fires when the peer finishes the CONNECT stream. A session that is
  // closed already returns without waiting.
  while (!closed_)
    co_await changed_.wait();
  co_return close_reason_;
}

StreamPtr Session::wrap(PeerStream peer) {
  if (peer.session_id != id_) {
    peer.stream->stop(kBufferedStreamRejected);
    // In a QUIC stream id the bit worth 2 marks a one-way stream: 6 is one-way, 4 goes both ways.
    // A one-way stream from the peer has no sending side here, so there is nothing to reset.
    if (peer.stream->id() & 2)
      return nullptr;
    peer.stream->reset(kBufferedStreamRejected);
    return nullptr;
  }
  return std::make_shared<SessionStream>(std::move(peer.stream), std::move(peer.rest));
}

async::Task<StreamPtr> Session::accept() {
  for (;;) {
    // Tested ahead of the queue, so a closed session hands out no more streams even if some are
    // waiting.
    if (closed_)
      throw Error(close_reason_);
    // Tested before the connection's end, so a stream that came in earlier is still delivered.
    if (auto peer = connection_->take_session_stream()) {
      if (auto stream = wrap(std::move(*peer)))
        co_return stream;
      // A stream for another session has been refused by wrap; the next one is tried without
      // waiting.
      continue;
    }
    if (const auto& ended = connection_->ended())
      throw Error(*ended);
    // Waits on both: the connection announces new streams and its end, the session its own close.
    std::vector<async::Notify*> points{&connection_->changed(), &changed_};
    co_await async::Notify::wait_any(std::move(points));
  }
}

async::Task<StreamPtr> Session::open_bidi() {
  if (closed_)
    throw Error(close_reason_);
  auto stream = co_await connection_->quic()->open_bidi();
  // The header has to be the first thing on the stream, so it is written before the caller gets
  // the stream. The peer's direction carries no such header, hence the empty rest.
  co_await stream->write(bidi_stream_header(id_));
  co_return std::make_shared<SessionStream>(std::move(stream), Bytes{});
}

async::Task<StreamPtr> Session::open_uni() {
  if (closed_)
    throw Error(close_reason_);
  auto stream = co_await connection_->quic()->open_uni();
  // Names the session ahead of any payload, as open_bidi does, with the header form for one-way
  // streams.
  co_await stream->write(uni_stream_header(id_));
  co_return std::make_shared<SessionStream>(std::move(stream), Bytes{});
}

}  // namespace vellora::webtransport
