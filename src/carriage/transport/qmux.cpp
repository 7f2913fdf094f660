/*
 * Multiplexes streams with flow control over a message channel. Each received message is decoded
 * into a frame that either reaches a stream or changes the connection's limits; the peer's
 * transport parameters must come first, and local opens wait for them. Credit flows back the other
 * way: consumed() and forget() turn read bytes and ended peer streams into higher limits for the
 * peer. A frame that breaks the rules throws FaultError, which on_message turns into a close
 * message that states the fault.
 */
#include "carriage/transport/qmux.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/error.hpp"
#include "base/overloaded.hpp"
#include "base/unicode.hpp"
#include "carriage/transport/framing.hpp"
#include "carriage/transport/qmux_stream.hpp"

namespace vellora::transport {

using qmux::Fault;
using qmux::FaultError;

Qmux::Qmux(std::unique_ptr<MessageChannel> channel, QmuxOptions options)
    : MessageMux(std::move(channel), options.protocol, options.send_high_water, "websocket-qmux"),
      options_(std::move(options)) {
  // What is enforced starts out equal to what the parameters below announce. Queuing them here,
  // before run() starts the tasks, puts them at the head of the control queue.
  receive_max_ = options_.max_data;
  bidi_.peer_limit = options_.max_streams_bidi;
  uni_.peer_limit = options_.max_streams_uni;
  // The parameters go out before anything else.
  enqueue_control(qmux::TransportParameters{
      .max_data = options_.max_data,
      .max_stream_data_bidi_local = options_.max_stream_data,
      .max_stream_data_bidi_remote = options_.max_stream_data,
      .max_stream_data_uni = options_.max_stream_data,
      .max_streams_bidi = options_.max_streams_bidi,
      .max_streams_uni = options_.max_streams_uni,
  });
}

std::shared_ptr<Qmux> Qmux::start(asio::any_io_executor executor,
                                  std::unique_ptr<MessageChannel> channel, QmuxOptions options) {
  return run(executor, new Qmux(std::move(channel), std::move(options)));
}

void Qmux::on_message(ByteView message) {
  // Only a FaultError is explained to the peer. Other exceptions pass to the read loop, which
  // fails the connection without a close message.
  try {
    on_checked_message(message);
  } catch (const FaultError& fault) {
    abort(fault);
  }
}

void Qmux::on_checked_message(ByteView message) {
  qmux::Frame frame = qmux::decode_frame(message);
  const bool parameters = std::holds_alternative<qmux::TransportParameters>(frame);
  if (!peer_parameters_seen_ && !parameters) {
    throw FaultError(Fault::protocol_violation,
                     "the peer did not start with its transport parameters");
  }
  if (peer_parameters_seen_ && parameters)
    throw FaultError(Fault::protocol_violation, "the peer sent its transport parameters twice");
  on_frame(std::move(frame));
}

void Qmux::on_frame(qmux::Frame frame) {
  std::visit(
      Overloaded{
          [&](qmux::StreamData& f) { on_stream_data(std::move(f)); },
          [&](qmux::ResetStream& f) {
            // The stated final size is not checked: a widely used peer always writes zero.
            if (auto stream = stream_for(f.id, true))
              stream->on_reset(f.code);
          },
          [&](qmux::StopSending& f) {
            // A stop concerns what this side sends, hence false: naming a unidirectional stream
            // that the peer opened is a fault.
            if (auto stream = stream_for(f.id, false))
              stream->on_stop(f.code);
          },
          [&](qmux::ConnectionClose& f) {
            if (!f.reason.empty())
              fail(fmt::format("connection closed by peer: {}", unicode::peer_text(f.reason)));
            else if (f.application)
              fail(fmt::format("connection closed by peer (code {})", f.code));
            else
              fail(fmt::format("connection closed by peer (error 0x{:x})", f.code));
          },
          [&](qmux::MaxData& f) {
            // Limits only rise. A repeated or lower value is ignored, so credit once given is not
            // taken back.
            if (f.max > send_max_) {
              send_max_ = f.max;
              credit_changed_.notify();
            }
          },
          [&](qmux::MaxStreamData& f) {
            if (auto stream = stream_for(f.id, false))
              stream->on_max_stream_data(f.max);
          },
          [&](qmux::MaxStreams& f) {
            auto& c = counts(f.uni);
            if (f.max > c.local_limit) {
              c.local_limit = f.max;
              credit_changed_.notify();
            }
          },
          [&](qmux::TransportParameters& f) {
            // The limits are assigned outright because this frame arrives once, before any that
            // could raise them. The notify releases open() calls made before the parameters came.
            peer_parameters_seen_ = true;
            peer_ = f;
            send_max_ = f.max_data;
            bidi_.local_limit = f.max_streams_bidi;
            uni_.local_limit = f.max_streams_uni;
            credit_changed_.notify();
          },
          // The peer's blocked reports only help debugging; credit follows consumption anyway.
          [&](qmux::DataBlocked&) {},
          [&](qmux::StreamDataBlocked&) {},
          [&](qmux::StreamsBlocked&) {},
          [&](qmux::Ignored&) {},
      },
      frame);
}

void Qmux::on_stream_data(qmux::StreamData frame) {
  const std::uint64_t size = frame.data.size();
  // Checked before the lookup, so a frame over the limit opens no stream. With a limit of 1000 and
  // 900 bytes received, a frame of 150 is reported as 50 past it.
  if (received_ + size > receive_max_) {
    throw FaultError(Fault::flow_control,
                     fmt::format("the peer sent {} bytes past the connection's limit of {}",
                                 received_ + size - receive_max_, receive_max_));
  }
  auto stream = stream_for(frame.id, true);
  // Starts at the full size, so data for a stream that has already ended is given back whole. The
  // size was read earlier because the frame is moved into the stream.
  std::uint64_t dropped = size;
  if (stream)
    dropped = stream->on_data(std::move(frame));
  received_ += size;
  // Data for streams that ended or stopped still counted against the limit; give it back.
  if (dropped > 0)
    consumed(dropped);
}

// Finds the stream a frame refers to, opening it if the peer is using it for the first time. Null
// means that it has ended and the frame can be ignored; an id that breaks the rules throws.
// `peer_sends` tells which direction the frame is about: on a server, id 2 is a client's
// unidirectional stream and passes with true, while id 3 is the server's own and throws.
std::shared_ptr<QmuxStream> Qmux::stream_for(std::uint64_t id, bool peer_sends) {
  const bool uni = stream_is_uni(id);
  const bool local = stream_is_server(id) == options_.server;
  if (uni && local == peer_sends) {
    throw FaultError(Fault::stream_state, fmt::format("stream {} only goes the other way", id));
  }
  if (auto it = streams_.find(id); it != streams_.end())
    return it->second;
  const std::uint64_t index = id >> 2;
  StreamCounts& c = counts(uni);
  if (local) {
    if (index >= c.next_local)
      throw FaultError(Fault::stream_state, fmt::format("stream {} was never opened", id));
    return nullptr;  // one of ours, already ended
  }
  // Peer streams are opened without gaps, so an index below the count that is not in the map must
  // have ended. One counter is enough to remember them.
  if (index < c.peer_opened)
    return nullptr;  // one of the peer's, already ended
  // This check also bounds the loop below, which would otherwise create as many streams as a
  // single large id asks for.
  if (index >= c.peer_limit) {
    throw FaultError(Fault::stream_limit, fmt::format("the peer opened stream {} past its limit "
                                                      "of {}",
                                                      id, c.peer_limit));
  }
  // Using a stream opens every lower one of its kind as well.
  for (std::uint64_t i = c.peer_opened; i <= index; ++i) {
    const std::uint64_t sid = stream_id(i, uni, !options_.server);
    // The peer's parameters are named from its own side, so its "bidi_local" value applies to
    // streams it opened, and open() uses "bidi_remote". A unidirectional peer stream gets 0
    // because this side sends nothing on it.
    auto stream = std::make_shared<QmuxStream>(weak_from_this(), sid, false,
                                               uni ? 0 : peer_.max_stream_data_bidi_local,
                                               options_.max_stream_data);
    streams_.emplace(sid, stream);
    add_incoming(stream);
  }
  c.peer_opened = index + 1;
  return streams_.at(id);
}

// Waits until the peer's parameters are known and its stream limit leaves room, and throws if the
// connection closes first. All conditions are tested again after every wake, since credit_changed_
// also signals new data credit and another waiter may have taken the free place.
async::Task<StreamPtr> Qmux::open(bool uni) {
  StreamCounts& c = counts(uni);
  for (;;) {
    if (is_closed())
      throw Error(closed_text());
    if (peer_parameters_seen_ && c.next_local < c.local_limit)
      break;
    // Reports each limit once: a limit of 4 is remembered as 5, so further waiters at that limit
    // stay quiet. The added one keeps a limit of 0 distinct from a stored 0.
    if (peer_parameters_seen_ && c.blocked_at != c.local_limit + 1) {
      c.blocked_at = c.local_limit + 1;
      enqueue_control(qmux::StreamsBlocked{.uni = uni, .limit = c.local_limit});
    }
    co_await credit_changed_.wait();
  }
  // There is no suspension between the limit test and this increment, so two waiters cannot take
  // the same index.
  const std::uint64_t id = stream_id(c.next_local++, uni, options_.server);
  auto stream = std::make_shared<QmuxStream>(
      weak_from_this(), id, true,
      uni ? peer_.max_stream_data_uni : peer_.max_stream_data_bidi_remote,
      uni ? 0 : options_.max_stream_data);
  streams_.emplace(id, stream);
  co_return stream;
}

async::Task<StreamPtr> Qmux::open_bidi() {
  auto stream = co_await open(false);
  co_return stream;
}
async::Task<StreamPtr> Qmux::open_uni() {
  auto stream = co_await open(true);
  co_return stream;
}

void Qmux::enqueue_data(const qmux::Frame& frame) {
  if (is_closed())
    return;
  queue_data(qmux::encode_frame(frame));
}

void Qmux::enqueue_control(const qmux::Frame& frame) {
  if (is_closed())
    return;
  queue_control(qmux::encode_frame(frame));
}

// Takes bytes that no longer occupy the window and raises the peer's limit. With max_data 1000, a
// total of 499 gives 1499, short of 1500, and sends nothing; at 500 the limit becomes 1500.
void Qmux::consumed(std::uint64_t bytes) {
  consumed_ += bytes;
  const std::uint64_t want = consumed_ + options_.max_data;
  // Grant in steps of half a window rather than for every read.
  if (want >= receive_max_ + options_.max_data / 2) {
    receive_max_ = want;
    enqueue_control(qmux::MaxData{.max = want});
  }
}

void Qmux::report_data_blocked() {
  // The same marking as in open(): several blocked streams cause one report per limit value.
  if (data_blocked_at_ == send_max_ + 1)
    return;
  data_blocked_at_ = send_max_ + 1;
  enqueue_control(qmux::DataBlocked{.limit = send_max_});
}

Bytes Qmux::close_message(std::uint64_t code, const std::string& reason) const {
  return qmux::encode_frame(
      qmux::ConnectionClose{.application = true, .code = code, .reason = reason});
}

void Qmux::abort(const FaultError& fault) {
  // After a close, discarding the queues could throw away a close message that is still waiting to
  // go out.
  if (is_closed())
    return;
  // Nothing else matters to a peer that broke the rules: tell it why and end.
  discard_queued();
  // Marked as not from the application, so the code is read as a fault number; close_message()
  // sets the flag for codes passed to close().
  end_with(
      qmux::encode_frame(qmux::ConnectionClose{.application = false,
                                               .code = static_cast<std::uint64_t>(fault.code()),
                                               .reason = fault.text()}),
      fmt::format("the peer broke the connection's rules: {}", fault.text()));
}

void Qmux::fail_streams(const std::string& why) {
  // Emptied first, so a forget() during the callbacks does not change the map being walked.
  auto streams = std::move(streams_);
  streams_.clear();
  for (auto& [id, stream] : streams)
    stream->on_failure(why);
}

void Qmux::forget(const QmuxStream& stream) {
  // The map may hold the last reference: read what is needed first.
  const std::uint64_t id = stream.id();
  const bool local = stream.local();
  streams_.erase(id);
  if (local || is_closed())
    return;
  // The peer may open one more stream of this kind for every one that ended. Raise the limit in
  // batches, but before the peer runs out.
  const bool uni = stream_is_uni(id);
  StreamCounts& c = counts(uni);
  ++c.peer_retired;
  // With a limit of 100 and 60 opened, 20 ended streams give 60 + 40 = 100 and nothing is sent;
  // the 21st gives 102 and raises the limit to 121. The limit grows only by streams that ended, so
  // the number open at once stays within the initial limit.
  if (c.peer_opened + 2 * c.peer_retired > c.peer_limit) {
    c.peer_limit += c.peer_retired;
    c.peer_retired = 0;
    enqueue_control(qmux::MaxStreams{.uni = uni, .max = c.peer_limit});
  }
}

}  // namespace vellora::transport
