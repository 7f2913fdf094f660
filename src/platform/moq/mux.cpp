/*
 * Carries many independent streams over one message channel. Two coroutines drive it: the reader
 * decodes each message and hands the frame to its stream, first creating the stream and queueing
 * it for accept when the peer opened it; the writer drains one queue that all streams share. A
 * stream stays in the map until both its directions are done. Waiters sleep on a Notify and check
 * their condition again on waking, and fail wakes them all when the connection ends. No lock
 * guards this state, so its users must not run at the same time.
 */
#include "platform/moq/mux.hpp"

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "base/error.hpp"

namespace vellora::moq {

// One stream, with a receiving and a sending half that end independently. The mux owns its streams
// through shared pointers, so a stream points back weakly: this avoids a cycle and lets a stream
// outlive the connection.
class MuxStream : public Stream {
 public:
  MuxStream(std::weak_ptr<Mux> mux, std::uint64_t id, bool local)
      : mux_(std::move(mux)), id_(id), local_(local) {
    const bool uni = stream_is_uni(id);
    // A unidirectional stream has only one side; the other counts as done from the start.
    if (uni && local)
      recv_done_ = true;
    if (uni && !local)
      send_done_ = true;
  }

  std::uint64_t id() const override { return id_; }

  // Buffered chunks come before any ending, so data that arrived ahead of a reset, an end or a
  // lost connection is still delivered. The connection's failure is checked last, so a stream that
  // had already ended reports its own ending. After the end, further reads return nullopt again.
  async::Task<std::optional<Bytes>> read() override {
    for (;;) {
      // A reader still waiting when this side stops reading is let go rather than left hanging.
      if (recv_done_)
        throw Error("stream stopped for reading");
      if (!chunks_.empty()) {
        Bytes chunk = std::move(chunks_.front());
        chunks_.pop_front();
        co_return chunk;
      }
      // The end of the receive side retires the stream once its send side is done as well;
      // otherwise every stream a peer ever opened would stay for the whole connection.
      if (reset_code_) {
        retire_if_done();
        throw Error(fmt::format("stream reset by peer (code {})", *reset_code_));
      }
      if (fin_) {
        retire_if_done();
        co_return std::nullopt;
      }
      if (failure_)
        throw Error(*failure_);
      co_await changed_.wait();
    }
  }

  void stop(std::uint64_t code) override {
    if (recv_done_)
      return;
    // Set before anything else, so the woken reader throws and later data is dropped on arrival.
    recv_done_ = true;
    changed_.notify();
    chunks_.clear();
    if (auto mux = mux_.lock()) {
      mux->enqueue(StreamFrame{.type = FrameType::stop_sending, .id = id_, .code = code});
    }
    retire_if_done();
  }

  // Queues the whole of data before waiting, so back-pressure holds up the caller's next step and
  // not the rest of this write. Returning means there is room in the queue again, not that the
  // peer has the data.
  async::Task<void> write(Bytes data) override {
    auto mux = mux_.lock();
    if (!mux || failure_)
      throw Error(failure_.value_or("connection closed"));
    if (send_done_)
      throw Error("stream is closed for sending");
    if (stopped_)
      throw Error(fmt::format("peer stopped reading (code {})", *stopped_));
    std::size_t offset = 0;
    // Runs at least once, so an empty write still sends one empty frame. Data of two and a half
    // times the payload limit goes out as three frames.
    do {
      std::size_t n = std::min(kMaxLegacyPayload, data.size() - offset);
      StreamFrame frame{.type = FrameType::stream, .id = id_};
      frame.data.assign(data.begin() + static_cast<std::ptrdiff_t>(offset),
                        data.begin() + static_cast<std::ptrdiff_t>(offset + n));
      mux->enqueue(frame);
      offset += n;
    } while (offset < data.size());
    co_await mux->wait_for_room();
  }

  // The end travels through the same queue as the data, so it reaches the channel after everything
  // written before it. Whichever of finish and reset comes first wins; the other then does
  // nothing.
  void finish() override {
    if (send_done_)
      return;
    send_done_ = true;
    if (auto mux = mux_.lock(); mux && !failure_) {
      mux->enqueue(StreamFrame{.type = FrameType::stream, .id = id_, .fin = true});
    }
    retire_if_done();
  }

  void reset(std::uint64_t code) override {
    if (send_done_)
      return;
    send_done_ = true;
    if (auto mux = mux_.lock(); mux && !failure_) {
      mux->enqueue(StreamFrame{.type = FrameType::reset_stream, .id = id_, .code = code});
    }
    retire_if_done();
  }

  // Called by the mux.
  void on_data(Bytes data, bool fin) {
    // The first ending wins: data that follows an end or a reset is ignored.
    if (recv_done_ || fin_ || reset_code_)
      return;
    if (!data.empty())
      chunks_.push_back(std::move(data));
    if (fin)
      fin_ = true;
    changed_.notify();
  }
  void on_reset(std::uint64_t code) {
    if (fin_ || reset_code_)
      return;
    reset_code_ = code;
    changed_.notify();
  }
  void on_stop(std::uint64_t code) {
    stopped_ = code;
    // A stopped send side is finished for good; answer with a reset as QUIC does.
    reset(code);
  }
  // Leaves buffered chunks readable and only closes the sending half. There is nothing to retire,
  // as fail has already emptied the map.
  void on_failure(const std::string& why) {
    failure_ = why;
    send_done_ = true;
    changed_.notify();
  }
  // The receive side is finished once the reader has seen the end.
  bool recv_finished() const { return recv_done_ || ((fin_ || reset_code_) && chunks_.empty()); }
  bool send_finished() const { return send_done_; }

 private:
  // Called wherever a half may have ended, so whichever ends last removes the stream from the mux.
  void retire_if_done() {
    if (send_finished() && recv_finished()) {
      if (auto mux = mux_.lock())
        mux->forget(id_);
    }
  }

  std::weak_ptr<Mux> mux_;
  std::uint64_t id_;
  bool local_;
  std::deque<Bytes> chunks_;
  bool fin_ = false;
  std::optional<std::uint64_t> reset_code_;
  std::optional<std::uint64_t> stopped_;
  std::optional<std::string> failure_;
  bool recv_done_ = false;
  bool send_done_ = false;
  async::Notify changed_;
};

Mux::Mux(std::unique_ptr<MessageChannel> channel, MuxOptions options)
    : channel_(std::move(channel)), options_(std::move(options)) {}

Mux::~Mux() {
  if (channel_)
    channel_->close();
}

// The shared pointer is a parameter so that the coroutine's frame holds it and the mux lives as
// long as its loop; a member coroutine would keep only a bare this.
async::Task<void> Mux::run_reader(std::shared_ptr<Mux> mux) {
  co_await mux->read_loop();
}
async::Task<void> Mux::run_writer(std::shared_ptr<Mux> mux) {
  co_await mux->write_loop();
}

std::shared_ptr<Mux> Mux::start(asio::any_io_executor executor,
                                std::unique_ptr<MessageChannel> channel, MuxOptions options) {
  // The constructor is private, out of reach of make_shared. The mux must be shared before frames
  // arrive, since streams are given weak_from_this.
  std::shared_ptr<Mux> mux(new Mux(std::move(channel), std::move(options)));
  async::spawn(executor, run_reader(mux));
  async::spawn(executor, run_writer(mux));
  return mux;
}

async::Task<void> Mux::read_loop() {
  try {
    while (!closed_) {
      Bytes message = co_await channel_->receive();
      // The mux may have closed during the wait; a message that arrives after that is dropped.
      if (closed_)
        break;
      on_frame(decode_legacy_frame(message));
    }
  } catch (const std::exception& e) {
    fail(error_text(e));
  }
}

async::Task<void> Mux::write_loop() {
  try {
    for (;;) {
      while (outgoing_.empty() && !closed_)
        co_await outgoing_added_.wait();
      // Empty here means closed as well, so everything queued, the close frame included, is sent
      // before the loop ends.
      if (outgoing_.empty())
        break;
      Bytes message = std::move(outgoing_.front());
      outgoing_.pop_front();
      const std::size_t size = message.size();
      co_await channel_->send(std::move(message));
      // Bytes count as queued until their send completes. The close frame is never added to the
      // total, so the minimum keeps the unsigned count from wrapping: with 0 queued and a frame of
      // 20 bytes, it subtracts 0.
      queued_bytes_ -= std::min(queued_bytes_, size);
      outgoing_drained_.notify();
    }
  } catch (const std::exception& e) {
    fail(error_text(e));
  }
  // Everything queued went out (or the channel failed): end the channel after a close.
  if (closed_ && channel_)
    channel_->close();
}

void Mux::on_frame(StreamFrame frame) {
  if (frame.type == FrameType::close) {
    fail(frame.reason.empty() ? fmt::format("connection closed by peer (code {})", frame.code)
                              : fmt::format("connection closed by peer: {}", frame.reason));
    return;
  }
  auto it = streams_.find(frame.id);
  // Holds the stream through the call below, which may retire it and erase it from the map.
  std::shared_ptr<MuxStream> stream;
  if (it != streams_.end()) {
    stream = it->second;
  } else {
    const bool peer_opened = stream_is_server(frame.id) != options_.server;
    if (!peer_opened)
      return;  // one of ours, already retired
    PeerIndices& seen = stream_is_uni(frame.id) ? peer_uni_ : peer_bidi_;
    // The shift drops the low bits that tell the kind of stream, leaving its index within that
    // kind: id 13 gives 3.
    if (!seen.first_use(frame.id >> 2))
      return;  // a retired peer stream
    stream = std::make_shared<MuxStream>(weak_from_this(), frame.id, false);
    streams_.emplace(frame.id, stream);
    incoming_.push_back(stream);
    incoming_changed_.notify();
  }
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

// Sends nothing: the peer learns of the stream from its first frame.
std::shared_ptr<MuxStream> Mux::open(bool uni) {
  if (closed_)
    throw Error(close_reason_.empty() ? "connection closed" : close_reason_);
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

async::Task<StreamPtr> Mux::accept() {
  for (;;) {
    // Checked before closed_, so streams that arrived before the connection ended are still handed
    // out.
    if (!incoming_.empty()) {
      StreamPtr s = std::move(incoming_.front());
      incoming_.pop_front();
      co_return s;
    }
    if (closed_)
      throw Error(close_reason_.empty() ? "connection closed" : close_reason_);
    co_await incoming_changed_.wait();
  }
}

TransportStats Mux::stats() const {
  TransportStats out;
  if (!closed_ && channel_)
    out = channel_->stats();
  out.carriage = "websocket";
  return out;
}

// Frames are dropped silently once the mux is closed; a writer learns of it from wait_for_room,
// which throws.
void Mux::enqueue(const StreamFrame& frame) {
  if (closed_)
    return;
  Bytes message = encode_legacy_frame(frame);
  queued_bytes_ += message.size();
  outgoing_.push_back(std::move(message));
  outgoing_added_.notify();
}

async::Task<void> Mux::wait_for_room() {
  while (!closed_ && queued_bytes_ > options_.send_high_water)
    co_await outgoing_drained_.wait();
  if (closed_)
    throw Error(close_reason_.empty() ? "connection closed" : close_reason_);
}

void Mux::close(std::uint64_t code, const std::string& reason) {
  if (closed_)
    return;
  // Queue the close frame; the write loop sends what is queued and then ends the channel.
  Bytes message =
      encode_legacy_frame(StreamFrame{.type = FrameType::close, .code = code, .reason = reason});
  // Queued directly and before fail, because enqueue drops frames once closed and fail ends the
  // channel at once when the queue is empty.
  outgoing_.push_back(std::move(message));
  fail(reason.empty() ? "connection closed" : reason);
}

// Only the first reason is kept; later calls do nothing.
void Mux::fail(const std::string& why) {
  if (closed_)
    return;
  closed_ = true;
  close_reason_ = why;
  // Taken out first, so a stream retiring meanwhile cannot change the map being walked.
  auto streams = std::move(streams_);
  streams_.clear();
  for (auto& [id, stream] : streams)
    stream->on_failure(why);
  incoming_changed_.notify();
  outgoing_added_.notify();
  outgoing_drained_.notify();
  closed_changed_.notify();
  // The write loop closes the channel after flushing a close frame; a failed read ends it now.
  if (outgoing_.empty() && channel_)
    channel_->close();
}

// If 5 is the first index used, [0, 5) is kept as unseen and next_ becomes 6. Using 2 then splits
// the range into [0, 2) and [3, 5), and using 2 again returns false.
bool PeerIndices::first_use(std::uint64_t index) {
  if (index >= next_) {
    if (index > next_)
      unseen_.emplace(next_, index);
    next_ = index + 1;
    return true;
  }
  // Ranges do not overlap, so only the last one starting at or before index can hold it.
  auto it = unseen_.upper_bound(index);
  if (it == unseen_.begin())
    return false;
  --it;
  // Copied, because the entry is erased before its bounds are used.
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

// Drops only the mux's reference; a caller still holding the stream can go on using it.
void Mux::forget(std::uint64_t id) {
  streams_.erase(id);
}

async::Task<std::string> Mux::closed() {
  while (!closed_)
    co_await closed_changed_.wait();
  co_return close_reason_;
}

}  // namespace vellora::moq
