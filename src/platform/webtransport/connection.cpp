/*
 * Runs the HTTP/3 layer that WebTransport needs over one QUIC connection. One task opens this
 * side's control and QPACK streams, while another accepts the peer's streams and gives each a task
 * that reads its leading type and routes it. Requests and session streams land in queues that
 * callers empty, and the peer's settings are kept once they arrive. All waiting goes through a
 * single wake-up point, changed_, so state is always updated before it is notified. The first
 * recorded reason for ending stays, and waiters receive it as an error.
 */
#include "platform/webtransport/connection.hpp"

#include <fmt/format.h>

#include "base/error.hpp"

namespace vellora::webtransport {

// Both datagram settings are announced so that peers knowing either identifier find one they
// understand. Only a server announces the extended CONNECT setting, since it is the side that
// receives such requests.
Settings local_settings(bool server) {
  Settings s;
  s.entries = {{setting::max_field_section_size, kMaxFramePayload}};
  if (server)
    s.entries.emplace_back(setting::enable_connect_protocol, 1);
  s.entries.emplace_back(setting::h3_datagram, 1);
  s.entries.emplace_back(setting::h3_datagram_draft04, 1);
  s.entries.emplace_back(setting::webtransport_draft02, 1);
  s.entries.emplace_back(setting::webtransport_max_sessions, 1);
  return s;
}

// `rest` carries bytes in both directions: it may already hold some, and whatever follows the
// number stays in it for the caller. If 0x40 arrives alone, the two-byte number is incomplete and
// another chunk is read; after 0x54 0x04 the result is 0x54 and `rest` holds 0x04. A stream that
// ends first gives nullopt, even with part of a number read.
async::Task<std::optional<std::uint64_t>> read_varint(transport::Stream& stream, Bytes& rest) {
  for (;;) {
    if (auto value = take_varint(rest))
      co_return value;
    auto chunk = co_await stream.read();
    if (!chunk)
      co_return std::nullopt;
    rest.insert(rest.end(), chunk->begin(), chunk->end());
  }
}

// Bytes already taken off the stream, in first_, are parsed before anything new is read. One chunk
// may complete no frame, so the loop goes on, or several, so the extra ones wait in pending_ for
// later calls. A clean end between frames gives nullopt.
async::Task<std::optional<FrameParser::Frame>> FrameStream::next() {
  while (pending_.empty()) {
    std::vector<FrameParser::Frame> frames;
    if (!first_.empty()) {
      parser_.feed(first_, frames);
      first_.clear();
    } else {
      auto chunk = co_await stream_->read();
      if (!chunk) {
        if (!parser_.at_boundary())
          throw H3Failure(H3Error::frame_error, "a request stream ends inside a frame");
        co_return std::nullopt;
      }
      parser_.feed(*chunk, frames);
    }
    for (auto& f : frames)
      pending_.push_back(std::move(f));
  }
  auto frame = std::move(pending_.front());
  pending_.pop_front();
  co_return frame;
}

// The tasks need shared ownership of the connection, which a constructor can't hand out, so they
// are started here. Each holds its own `self`, which keeps the connection alive while it runs.
std::shared_ptr<Connection> Connection::start(asio::any_io_executor executor, TransportPtr quic,
                                              bool server) {
  std::shared_ptr<Connection> self(new Connection(std::move(executor), std::move(quic), server));
  self->tasks_.spawn(open_own_streams(self));
  self->tasks_.spawn(accept_loop(self));
  return self;
}

async::Task<void> Connection::open_own_streams(std::shared_ptr<Connection> self) {
  try {
    auto control = co_await self->quic_->open_uni();
    self->control_ = control;
    // The stream type and SETTINGS go out in one write, so nothing can come before SETTINGS on the
    // control stream.
    Bytes preface = transport::encode_varint(stream_type::control);
    const Bytes settings = encode_settings(local_settings(self->server_));
    preface.insert(preface.end(), settings.begin(), settings.end());
    co_await control->write(std::move(preface));
    // This side never inserts into a dynamic table and lets the peer insert into none, so the
    // QPACK streams carry nothing past their type.
    auto encoder = co_await self->quic_->open_uni();
    self->encoder_ = encoder;
    Bytes encoder_type = transport::encode_varint(stream_type::qpack_encoder);
    co_await encoder->write(std::move(encoder_type));
    auto decoder = co_await self->quic_->open_uni();
    self->decoder_ = decoder;
    Bytes decoder_type = transport::encode_varint(stream_type::qpack_decoder);
    co_await decoder->write(std::move(decoder_type));
  } catch (const std::exception& e) {
    self->end(error_text(e));
  }
}

async::Task<void> Connection::accept_loop(std::shared_ptr<Connection> self) {
  try {
    for (;;) {
      auto stream = co_await self->quic_->accept();
      // Each stream gets its own task, so one that is slow to say what it is doesn't hold up the
      // others. The loop is left only when accept() throws.
      self->tasks_.spawn(handle(self, std::move(stream)));
    }
  } catch (const std::exception& e) {
    self->end(error_text(e));
  }
  // No stream comes after the last; the streams taken still get read to their end.
  self->tasks_.close();
}

async::Task<void> Connection::handle(std::shared_ptr<Connection> self, StreamPtr stream) {
  const auto creation_error = static_cast<std::uint64_t>(H3Error::stream_creation);
  try {
    Bytes rest;
    auto type = co_await read_varint(*stream, rest);
    if (!type)
      co_return;
    // Bit 1 of a QUIC stream id marks a one-way stream: id 6 (binary 110) is one-way, id 4 (binary
    // 100) is two-way.
    const bool uni = (stream->id() & 2) != 0;
    if (uni) {
      switch (*type) {
        case stream_type::control:
          if (self->peer_control_seen_)
            throw H3Failure(H3Error::stream_creation, "the peer opened a second control stream");
          // Set before the first suspension, so that a second control stream handled meanwhile is
          // noticed.
          self->peer_control_seen_ = true;
          co_await self->read_control(stream, std::move(rest));
          co_return;
        case stream_type::qpack_encoder:
        case stream_type::qpack_decoder:
          // Nothing on them can matter without a dynamic table; read them so they do not block.
          while (co_await stream->read()) {
          }
          co_return;
        case stream_type::webtransport:
          co_await self->read_session_stream(stream, std::move(rest));
          co_return;
        default:
          // Push streams (never allowed here) and stream types this side does not know.
          stream->stop(creation_error);
          co_return;
      }
    }
    // Here the frame type is only a marker: a session id and raw data follow, just as on a one-way
    // WebTransport stream, so the same reader serves both.
    if (*type == frame_type::webtransport_stream) {
      co_await self->read_session_stream(stream, std::move(rest));
      co_return;
    }
    if (!self->server_) {
      throw H3Failure(H3Error::stream_creation,
                      "the server opened a bidirectional stream that is not WebTransport's");
    }
    // Both directions are ended, since a two-way stream would otherwise stay half open.
    if (!self->requests_open_) {
      const auto rejected = static_cast<std::uint64_t>(H3Error::request_rejected);
      stream->stop(rejected);
      stream->reset(rejected);
      co_return;
    }
    // The frame type read above starts the request; put it back in front.
    Bytes request = transport::encode_varint(*type);
    request.insert(request.end(), rest.begin(), rest.end());
    self->requests_.push_back(PeerStream{.stream = stream, .rest = std::move(request)});
    self->changed_.notify();
  } catch (const H3Failure& failure) {
    // A protocol violation on one stream ends the whole connection, unlike the plain stream errors
    // caught below.
    self->fail(failure);
  } catch (const std::exception&) {
    // A stream reset before it said what it is: nothing to do.
  }
}

// The session id isn't compared with anything here, so whoever takes the stream must check
// session_id. Bytes that came along after the id are payload and travel in `rest`.
async::Task<void> Connection::read_session_stream(StreamPtr stream, Bytes rest) {
  auto session = co_await read_varint(*stream, rest);
  if (!session)
    co_return;
  session_streams_.push_back(
      PeerStream{.stream = stream, .rest = std::move(rest), .session_id = *session});
  changed_.notify();
}

// Returns only by throwing, as the control stream has to last as long as the connection. `rest` is
// parsed first because SETTINGS may have arrived together with the stream type.
async::Task<void> Connection::read_control(StreamPtr stream, Bytes rest) {
  FrameParser parser;
  std::vector<FrameParser::Frame> frames;
  parser.feed(rest, frames);
  for (;;) {
    for (auto& frame : frames) {
      // Only the first frame passes through here. A second SETTINGS reaches the switch below and
      // fails there as unexpected.
      if (!peer_settings_) {
        if (frame.type != frame_type::settings) {
          throw H3Failure(H3Error::missing_settings,
                          "the peer's control stream does not start with SETTINGS");
        }
        peer_settings_ = decode_settings(frame.payload);
        changed_.notify();
        continue;
      }
      switch (frame.type) {
        case frame_type::goaway:
          decode_goaway(frame.payload);
          break;  // this side opens nothing new after its one request anyway
        case frame_type::max_push_id:
        case frame_type::cancel_push:
          break;
        default:
          throw H3Failure(H3Error::frame_unexpected,
                          fmt::format("frame type {:#x} on the control stream", frame.type));
      }
    }
    frames.clear();
    auto chunk = co_await stream->read();
    if (!chunk)
      throw H3Failure(H3Error::closed_critical_stream, "the peer closed its control stream");
    parser.feed(*chunk, frames);
  }
}

// changed_ also fires for new streams and for the end, so the condition is tested again after each
// wake-up. Settings that did arrive are still returned after the connection has ended.
async::Task<Settings> Connection::peer_settings() {
  while (!peer_settings_) {
    if (ended_)
      throw Error(*ended_);
    co_await changed_.wait();
  }
  co_return *peer_settings_;
}

// Requests come out in the order they were queued. Those already waiting are still handed out
// after the end; only an empty queue then throws.
async::Task<PeerStream> Connection::next_request() {
  while (requests_.empty()) {
    if (ended_)
      throw Error(*ended_);
    co_await changed_.wait();
  }
  PeerStream next = std::move(requests_.front());
  requests_.pop_front();
  co_return next;
}

// Never waits or throws: nullopt means only that no stream is queued now, not that the connection
// has ended.
std::optional<PeerStream> Connection::take_session_stream() {
  if (session_streams_.empty())
    return std::nullopt;
  PeerStream next = std::move(session_streams_.front());
  session_streams_.pop_front();
  return next;
}

// Tells the peer the code and the reason, then wakes the waiters. Once an end is recorded, later
// failures neither close again nor replace the reason.
void Connection::fail(H3Error code, const std::string& why) {
  if (ended_)
    return;
  quic_->close(static_cast<std::uint64_t>(code), why);
  end(why);
}

// Records the end without closing the transport, which suits the callers whose stream operations
// have already failed. The reason is stored before the wake-up so that woken waiters find it.
void Connection::end(const std::string& why) {
  if (ended_)
    return;
  ended_ = why;
  changed_.notify();
}

}  // namespace vellora::webtransport
