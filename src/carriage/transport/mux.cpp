/*
 * Carries streams over a message channel, one frame per message. Received frames are routed by
 * stream id to a stream object, which is created when the peer first uses that id; writes are cut
 * into frames that share one send queue. A stream that is done calls back into the multiplexer to
 * leave the map and, if the peer opened it, to free its place under the limit. The peer's used
 * indices stay recorded after that, so a late frame cannot bring a stream back.
 */
#include "carriage/transport/mux.hpp"

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/unicode.hpp"
#include "carriage/transport/receive_buffer.hpp"
#include "carriage/transport/send_side.hpp"

namespace vellora::transport {

// One stream of a Mux. The map owns the stream while the stream refers to the multiplexer weakly,
// so the two form no cycle, and a stream that outlives its connection fails its writes instead of
// reaching a dead object.
class MuxStream : public Stream {
 public:
  MuxStream(std::weak_ptr<Mux> mux, std::uint64_t id, bool local)
      : mux_(std::move(mux)), id_(id), local_(local), send_(id, local, buffer_) {}

  std::uint64_t id() const override { return id_; }

  async::Task<std::optional<Bytes>> read() override {
    // The end of the receive side retires the stream once its send side is done as well;
    // otherwise every stream a peer ever opened would stay for the whole connection.
    auto reading = buffer_.read({}, [this] { retire_if_done(); });
    co_return co_await std::move(reading);
  }

  void stop(std::uint64_t code) override {
    if (!buffer_.stop())
      return;
    if (auto mux = mux_.lock()) {
      mux->enqueue(StreamFrame{.type = FrameType::stop_sending, .id = id_, .code = code});
    }
    retire_if_done();
  }

  async::Task<void> write(Bytes data) override {
    // This reference is kept until the wait at the end is over, because wait_for_room runs on the
    // multiplexer.
    auto mux = mux_.lock();
    if (!mux || send_.failure())
      throw Error(send_.failure().value_or("connection closed"));
    if (send_.ended())
      throw Error("stream is closed for sending");
    if (send_.stopped())
      throw Error(fmt::format("peer stopped reading (code {})", *send_.stopped()));
    std::size_t offset = 0;
    // The body runs at least once, so an empty write still sends a frame. The payload cap is 16384
    // - 32 = 16352 bytes, so 40000 bytes go out as 16352, 16352 and 7296.
    do {
      std::size_t n = std::min(kMaxLegacyPayload, data.size() - offset);
      StreamFrame frame{.type = FrameType::stream, .id = id_};
      frame.data.assign(data.begin() + static_cast<std::ptrdiff_t>(offset),
                        data.begin() + static_cast<std::ptrdiff_t>(offset + n));
      mux->enqueue(frame);
      offset += n;
    } while (offset < data.size());
    // The wait comes after queuing: a write is taken whole even if it overshoots the mark, and
    // back-pressure only delays its return. An error here therefore does not mean that nothing was
    // sent.
    co_await mux->wait_for_room();
  }

  void finish() override {
    if (!send_.end())
      return;
    if (auto mux = mux_.lock(); mux && !send_.failure()) {
      // The end travels as an empty frame through the same queue as the data, so it cannot
      // overtake earlier writes.
      mux->enqueue(StreamFrame{.type = FrameType::stream, .id = id_, .fin = true});
    }
    retire_if_done();
  }

  void reset(std::uint64_t code) override {
    if (!send_.end())
      return;
    if (auto mux = mux_.lock(); mux && !send_.failure()) {
      mux->enqueue(StreamFrame{.type = FrameType::reset_stream, .id = id_, .code = code});
    }
    retire_if_done();
  }

  // Called by the mux.
  void on_data(Bytes data, bool fin) {
    // Frames after the end have nothing to add.
    if (!buffer_.ended())
      buffer_.push(std::move(data), fin);
  }
  void on_reset(std::uint64_t code) { buffer_.reset(code); }
  void on_stop(std::uint64_t code) {
    send_.stopped_by_peer(code);
    // A stopped send side is finished for good; answer with a reset as QUIC does.
    reset(code);
  }
  void on_failure(const std::string& why) {
    send_.fail(why);
    buffer_.fail(why);
  }

 private:
  void retire_if_done() {
    if (!send_.retire(send_.ended()))
      return;
    if (auto mux = mux_.lock())
      mux->forget(id_);
  }

  std::weak_ptr<Mux> mux_;
  std::uint64_t id_;
  bool local_;
  ReceiveBuffer buffer_;
  SendSide send_;  // after the buffer, which it stops for a stream with nothing to receive
};

// The base is initialised first and copies what it needs from options before the member moves it
// away.
Mux::Mux(std::unique_ptr<MessageChannel> channel, MuxOptions options)
    : MessageMux(std::move(channel), options.protocol, options.send_high_water, "websocket"),
      options_(std::move(options)) {}

std::shared_ptr<Mux> Mux::start(asio::any_io_executor executor,
                                std::unique_ptr<MessageChannel> channel, MuxOptions options) {
  // The constructor is private, out of reach of make_shared. run() puts the object under a
  // shared_ptr before any message arrives, which weak_from_this() relies on.
  return run(executor, new Mux(std::move(channel), std::move(options)));
}

void Mux::on_message(ByteView message) {
  on_frame(decode_legacy_frame(message));
}

void Mux::on_frame(StreamFrame frame) {
  // A close concerns the connection, so it is handled before its id could be taken for a stream.
  // No close is sent in reply, but messages already queued still go out.
  if (frame.type == FrameType::close) {
    fail(frame.reason.empty()
             ? fmt::format("connection closed by peer (code {})", frame.code)
             : fmt::format("connection closed by peer: {}", unicode::peer_text(frame.reason)));
    return;
  }
  auto it = streams_.find(frame.id);
  std::shared_ptr<MuxStream> stream;
  if (it != streams_.end()) {
    stream = it->second;
  } else {
    // On a client, id 5 (index 1, server bit set) belongs to the peer, while id 4 is one of its
    // own.
    const bool peer_opened = stream_is_server(frame.id) != options_.server;
    if (!peer_opened)
      return;  // one of ours, already retired
    const bool uni = stream_is_uni(frame.id);
    PeerIndices& seen = uni ? peer_uni_ : peer_bidi_;
    if (!seen.first_use(frame.id >> 2))
      return;  // a retired peer stream
    std::size_t& open_now = uni ? open_peer_uni_ : open_peer_bidi_;
    const std::size_t most = uni ? options_.max_peer_uni : options_.max_peer_bidi;
    if (open_now >= most) {
      // Every stream costs memory until the peer ends it; a peer that keeps opening them would
      // take it all.
      const auto why = fmt::format("the peer opened more than {} {} streams at once", most,
                                   uni ? "unidirectional" : "bidirectional");
      // Otherwise the close message would wait behind all the data still queued.
      discard_queued();
      end_with(close_message(0, why), why);
      return;
    }
    ++open_now;
    stream = std::make_shared<MuxStream>(weak_from_this(), frame.id, false);
    streams_.emplace(frame.id, stream);
    // Handed out whatever the first frame is, so accept() may return a stream that is already
    // reset.
    add_incoming(stream);
  }
  // The local pointer keeps the stream alive through these calls: answering a stop can retire it
  // and erase the map's reference.
  switch (frame.type) {
    case FrameType::stream:
      stream->on_data(std::move(frame.data), frame.fin);
      break;
    case FrameType::reset_stream:
      stream->on_reset(frame.code);
      break;
    case FrameType::stop_sending:
      stream->on_stop(frame.code);
      break;
    case FrameType::close:
      break;
  }
}

// Nothing announces a new stream to the peer; its first frame does. Ids count up per kind: the
// third bidirectional stream of a client gets 2 << 2 = 8, the third unidirectional one of a server
// 8 | 2 | 1 = 11.
std::shared_ptr<MuxStream> Mux::open(bool uni) {
  if (is_closed())
    throw Error(closed_text());
  std::uint64_t& next = uni ? next_uni_ : next_bidi_;
  const std::uint64_t id = stream_id(next++, uni, options_.server);
  auto stream = std::make_shared<MuxStream>(weak_from_this(), id, true);
  streams_.emplace(id, stream);
  return stream;
}

async::Task<StreamPtr> Mux::open_bidi() {
  co_return open(false);
}
async::Task<StreamPtr> Mux::open_uni() {
  co_return open(true);
}

void Mux::enqueue(const StreamFrame& frame) {
  if (is_closed())
    return;
  queue_data(encode_legacy_frame(frame));
}

Bytes Mux::close_message(std::uint64_t code, const std::string& reason) const {
  return encode_legacy_frame(StreamFrame{.type = FrameType::close, .code = code, .reason = reason});
}

void Mux::fail_streams(const std::string& why) {
  // The map is emptied before the callbacks run, so a forget() reached from one of them finds
  // nothing to erase and cannot disturb the iteration.
  auto streams = std::move(streams_);
  streams_.clear();
  for (auto& [id, stream] : streams)
    stream->on_failure(why);
}

// On a fresh object, index 5 records [0, 5) as unseen and moves next_ to 6. Index 2 then splits
// that range into [0, 2) and [3, 5) and is new; a second 2 falls in neither and returns false.
bool PeerIndices::first_use(std::uint64_t index) {
  if (index >= next_) {
    if (index > next_)
      unseen_.emplace(next_, index);
    next_ = index + 1;
    return true;
  }
  // This finds the first range that starts after the index, so only the range before it can
  // contain the index.
  auto it = unseen_.upper_bound(index);
  if (it == unseen_.begin())
    return false;
  --it;
  const auto [start, end] = *it;
  if (index >= end)
    return false;
  unseen_.erase(it);
  if (start < index)
    unseen_.emplace(start, index);
  if (index + 1 < end)
    unseen_.emplace(index + 1, end);
  return true;
}

void Mux::forget(std::uint64_t id) {
  // A repeated call ends here, so one stream cannot lower the count twice.
  if (streams_.erase(id) == 0)
    return;
  if (stream_is_server(id) != options_.server) {
    std::size_t& open_now = stream_is_uni(id) ? open_peer_uni_ : open_peer_bidi_;
    open_now -= std::min<std::size_t>(open_now, 1);
  }
}

}  // namespace vellora::transport
