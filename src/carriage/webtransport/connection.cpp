/*
 * Runs the HTTP/3 layer of WebTransport over one QUIC transport: it opens this side's control and
 * QPACK streams and sorts the streams the peer opens by their leading type. `start` spawns the
 * opener and the accept loop, which gives each incoming stream a `handle` task; that task reads
 * the control stream or queues a request or session stream for a caller to take. The tasks hold
 * only a weak reference while they wait, so they do not keep the connection alive. Changes to
 * shared state call `changed_.notify()`, and waiting callers then check their condition again. The
 * first reason given to `end` stays.
 */
#include "carriage/webtransport/connection.hpp"

#include <fmt/format.h>

#include "base/error.hpp"

namespace vellora::webtransport {

// Only a server announces extended CONNECT, since it is the client that sends such a request.
// Datagrams and WebTransport are each announced under two identifiers, so a peer that knows only
// one of them still finds it.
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

// Reads on until `rest` starts with a whole varint, then takes it off; bytes that came after it
// stay in `rest` and belong to the caller. A four-byte varint arriving as one byte and then three
// takes two reads. Answers nullopt if the stream ends first, even partway through the varint.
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

// A chunk may complete several frames or none, so complete ones wait in `pending_` and the loop
// reads on until there is one to give.
async::Task<std::optional<FrameParser::Frame>> FrameStream::next() {
  while (pending_.empty()) {
    std::vector<FrameParser::Frame> frames;
    // Bytes already read from the stream before this object took over; they precede anything
    // `read` returns and must be parsed first.
    if (!first_.empty()) {
      parser_.feed(first_, frames);
      first_.clear();
    } else {
      auto chunk = co_await stream_->read();
      if (!chunk) {
        // The end of the stream is a normal end only between frames; a partly received frame means
        // the message was cut short.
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

std::shared_ptr<Connection> Connection::start(asio::any_io_executor executor, TransportPtr quic,
                                              bool server) {
  std::shared_ptr<Connection> self(new Connection(std::move(executor), quic, server));
  self->tasks_.spawn(open_own_streams(self, quic, server));
  self->tasks_.spawn(accept_loop(self, quic));
  return self;
}

async::Task<void> Connection::open_own_streams(std::weak_ptr<Connection> weak, TransportPtr quic,
                                               bool server) {
  try {
    auto control = co_await quic->open_uni();
    // The connection keeps each of its streams, because HTTP/3 treats the closing of a control or
    // QPACK stream as an error of the whole connection.
    if (auto self = weak.lock())
      self->control_ = control;
    else
      co_return;
    // The stream type and SETTINGS go out in one write, with SETTINGS as the first frame, the same
    // order `read_control` demands of the peer.
    Bytes preface = transport::encode_varint(stream_type::control);
    const Bytes settings = encode_settings(local_settings(server));
    preface.insert(preface.end(), settings.begin(), settings.end());
    co_await control->write(std::move(preface));
    // This side never inserts into a dynamic table and lets the peer insert into none, so the
    // QPACK streams carry nothing past their type.
    auto encoder = co_await quic->open_uni();
    if (auto self = weak.lock())
      self->encoder_ = encoder;
    else
      co_return;
    Bytes encoder_type = transport::encode_varint(stream_type::qpack_encoder);
    co_await encoder->write(std::move(encoder_type));
    auto decoder = co_await quic->open_uni();
    if (auto self = weak.lock())
      self->decoder_ = decoder;
    else
      co_return;
    Bytes decoder_type = transport::encode_varint(stream_type::qpack_decoder);
    co_await decoder->write(std::move(decoder_type));
  } catch (const std::exception& e) {
    if (auto self = weak.lock())
      self->end(error_text(e));
  }
}

async::Task<void> Connection::accept_loop(std::weak_ptr<Connection> weak, TransportPtr quic) {
  try {
    for (;;) {
      auto stream = co_await quic->accept();
      auto self = weak.lock();
      if (!self)
        co_return;
      // Each stream gets its own task, so one whose type is slow to arrive does not hold up those
      // accepted after it.
      self->tasks_.spawn(handle(weak, std::move(stream)));
    }
  } catch (const std::exception& e) {
    if (auto self = weak.lock())
      self->end(error_text(e));
  }
  // No stream comes after the last; the streams taken still get read to their end.
  if (auto self = weak.lock())
    self->tasks_.close();
}

async::Task<void> Connection::handle(std::weak_ptr<Connection> weak, StreamPtr stream) {
  const auto creation_error = static_cast<std::uint64_t>(H3Error::stream_creation);
  try {
    Bytes rest;
    auto type = co_await read_varint(*stream, rest);
    if (!type)
      co_return;
    auto self = weak.lock();
    if (!self)
      co_return;
    // Bit 1 of a QUIC stream id marks a unidirectional stream: ids 2, 3, 6 and 7 are
    // unidirectional, 0, 1, 4 and 5 bidirectional.
    const bool uni = (stream->id() & 2) != 0;
    if (uni) {
      switch (*type) {
        case stream_type::control:
          if (self->peer_control_seen_)
            throw H3Failure(H3Error::stream_creation, "the peer opened a second control stream");
          // Set before the first wait on this stream, so a second control stream is caught even
          // while the first has yet to deliver its SETTINGS.
          self->peer_control_seen_ = true;
          // Gives up the strong reference before a wait that may last as long as the connection;
          // holding it would keep the connection alive through its own task.
          self.reset();
          co_await read_control(weak, stream, std::move(rest));
          co_return;
        case stream_type::qpack_encoder:
        case stream_type::qpack_decoder:
          self.reset();
          // Nothing on them can matter without a dynamic table; read them so they do not block.
          while (co_await stream->read()) {
          }
          co_return;
        case stream_type::webtransport:
          self.reset();
          co_await read_session_stream(weak, stream, std::move(rest));
          co_return;
        default:
          // Push streams (never allowed here) and stream types this side does not know.
          stream->stop(creation_error);
          co_return;
      }
    }
    if (*type == frame_type::webtransport_stream) {
      self.reset();
      co_await read_session_stream(weak, stream, std::move(rest));
      co_return;
    }
    if (!self->server_) {
      throw H3Failure(H3Error::stream_creation,
                      "the server opened a bidirectional stream that is not WebTransport's");
    }
    if (!self->requests_open_) {
      // Refuses both directions. In HTTP/3 this code tells the client that the request was not
      // processed at all.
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
    // A protocol violation on one stream closes the whole connection with its HTTP/3 code, whereas
    // other errors end only this task.
    if (auto self = weak.lock())
      self->fail(failure);
  } catch (const std::exception&) {
    // A stream reset before it said what it is, or a connection dropped under it: no one is
    // left to tell, and the connection's own end says why.
  }
}

// Reads the session id that follows the stream type and queues the stream. The id is recorded but
// not checked here. Payload that arrived along with it stays in `rest`, so whoever takes the
// stream must use those bytes before reading more.
async::Task<void> Connection::read_session_stream(std::weak_ptr<Connection> weak, StreamPtr stream,
                                                  Bytes rest) {
  auto session = co_await read_varint(*stream, rest);
  if (!session)
    co_return;
  auto self = weak.lock();
  if (!self)
    co_return;
  self->session_streams_.push_back(
      PeerStream{.stream = stream, .rest = std::move(rest), .session_id = *session});
  self->changed_.notify();
}

// Parses the bytes that came with the stream type before reading any more. It returns only when
// the connection object is gone; otherwise it leaves by an exception, which `handle` deals with.
async::Task<void> Connection::read_control(std::weak_ptr<Connection> weak, StreamPtr stream,
                                           Bytes rest) {
  FrameParser parser;
  std::vector<FrameParser::Frame> frames;
  parser.feed(rest, frames);
  for (;;) {
    {
      // The strong reference lives only inside this block, so it is released before the wait for
      // the next chunk.
      auto self = weak.lock();
      if (!self)
        co_return;
      for (auto& frame : frames) {
        // The first frame must be SETTINGS. A second SETTINGS finds `peer_settings_` filled,
        // reaches the default case below and fails as unexpected.
        if (!self->peer_settings_) {
          if (frame.type != frame_type::settings) {
            throw H3Failure(H3Error::missing_settings,
                            "the peer's control stream does not start with SETTINGS");
          }
          self->peer_settings_ = decode_settings(frame.payload);
          self->changed_.notify();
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
    }
    frames.clear();
    auto chunk = co_await stream->read();
    if (!chunk)
      throw H3Failure(H3Error::closed_critical_stream, "the peer closed its control stream");
    parser.feed(*chunk, frames);
  }
}

async::Task<Settings> Connection::peer_settings() {
  // Looks for the settings before looking at `ended_`, so settings that arrived are still answered
  // after the connection has ended. The loop is needed because `changed_` also signals new streams
  // and the end.
  while (!peer_settings_) {
    if (ended_)
      throw Error(*ended_);
    co_await changed_.wait();
  }
  co_return *peer_settings_;
}

async::Task<PeerStream> Connection::next_request() {
  // Requests queued before the connection ended are still handed out, oldest first; the error
  // comes only once the queue is empty.
  while (requests_.empty()) {
    if (ended_)
      throw Error(*ended_);
    co_await changed_.wait();
  }
  PeerStream next = std::move(requests_.front());
  requests_.pop_front();
  co_return next;
}

// Does not wait: nullopt means that no stream is queued now, not that none will come.
std::optional<PeerStream> Connection::take_session_stream() {
  if (session_streams_.empty())
    return std::nullopt;
  PeerStream next = std::move(session_streams_.front());
  session_streams_.pop_front();
  return next;
}

void Connection::fail(H3Error code, const std::string& why) {
  if (ended_)
    return;
  // Closing the transport also makes `accept_loop` fail. By calling `end` with `why` here, the
  // protocol error is what callers see, and the later report finds `ended_` set and changes
  // nothing.
  quic_->close(static_cast<std::uint64_t>(code), why);
  end(why);
}

// Records the reason without touching the transport, and wakes the waiting callers, which throw
// it. Later calls are ignored, so the original cause is not replaced by its consequences.
void Connection::end(const std::string& why) {
  if (ended_)
    return;
  ended_ = why;
  changed_.notify();
}

}  // namespace vellora::webtransport
