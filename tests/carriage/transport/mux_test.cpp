// The legacy framing's stream bookkeeping: peers may start their streams in any order, and
// streams that have ended on both sides are let go. And, for both framings over a message
// channel, that a closed connection leaves no task of its own behind.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "carriage/transport/framing.hpp"
#include "carriage/transport/mux.hpp"
#include "carriage/transport/qmux.hpp"
#include "harness.hpp"
#include "pipe.hpp"

namespace vellora::transport {
namespace {

using testing::IoHarness;
using testing::PipeChannel;
using testing::PipeState;

TEST(PeerIndices, AnIndexIsNewOnlyTheFirstTimeWhateverTheOrder) {
  struct Step {
    std::uint64_t index;
    bool first;
  };
  const std::vector<Step> steps = {
      {0, true},
      {0, false},
      {3, true},
      {1, true},
      {1, false},
      {2, true},
      {3, false},
      {2, false},
      {1u << 30, true},
      {5, true},
      {4, true},
      {6, true},
      {(1u << 30) - 1, true},
      {(1u << 30) - 1, false},
      {7, true},
  };
  PeerIndices seen;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.index);
    EXPECT_EQ(seen.first_use(step.index), step.first);
  }
}

class MuxStreams : public IoHarness {
 protected:
  std::shared_ptr<PipeState> pipe = std::make_shared<PipeState>();
  // Our side is the client; the test plays the server frame by frame.
  std::shared_ptr<Mux> start() {
    return Mux::start(io.get_executor(), std::make_unique<PipeChannel>(pipe, 0, "moq-lite-04"),
                      MuxOptions{.server = false, .protocol = "moq-lite-04"});
  }
  void send(const StreamFrame& frame) {
    pipe->queue[0].push_back(encode_legacy_frame(frame));
    pipe->changed[0].notify();
  }
};

async::Task<Bytes> read_all(StreamPtr stream) {
  Bytes out;
  for (;;) {
    auto chunk = co_await stream->read();
    if (!chunk)
      co_return out;
    out.insert(out.end(), chunk->begin(), chunk->end());
  }
}

TEST_F(MuxStreams, ALowerStreamStartedAfterAHigherOneKeepsItsData) {
  auto mux = start();
  run([&]() -> async::Task<void> {
    const auto later = stream_id(1, true, true);
    const auto earlier = stream_id(0, true, true);
    send({.id = later, .data = {'b'}, .fin = true});
    send({.id = earlier, .data = {'a'}, .fin = true});
    auto first = co_await mux->accept();
    auto second = co_await mux->accept();
    EXPECT_EQ(first->id(), later);
    EXPECT_EQ(second->id(), earlier);
    Bytes a = co_await read_all(second);
    EXPECT_EQ(a, Bytes{'a'});
    // A late frame of a stream that has ended opens nothing.
    send({.id = earlier, .data = {'x'}});
    Bytes b = co_await read_all(first);
    EXPECT_EQ(b, Bytes{'b'});
  });
  EXPECT_EQ(mux->stream_count(), 0u);
}

TEST_F(MuxStreams, StreamsEndedOnBothSidesAreLetGo) {
  auto mux = start();
  run([&]() -> async::Task<void> {
    // A hundred peer streams read to their end, as a subscriber reads groups.
    for (std::uint64_t i = 0; i < 100; ++i)
      send({.id = stream_id(i, true, true), .data = {1, 2}, .fin = true});
    for (int i = 0; i < 100; ++i) {
      auto stream = co_await mux->accept();
      co_await read_all(stream);
    }
    EXPECT_EQ(mux->stream_count(), 0u);

    // A bidirectional stream goes once its reader saw the end and its writer finished, in
    // either order; a reset on the peer's side ends the receive side as well.
    auto ours = co_await mux->open_bidi();
    send({.id = ours->id(), .fin = true});
    co_await read_all(ours);
    EXPECT_EQ(mux->stream_count(), 1u);
    ours->finish();
    EXPECT_EQ(mux->stream_count(), 0u);

    auto reset = co_await mux->open_bidi();
    reset->finish();
    send({.type = FrameType::reset_stream, .id = reset->id(), .code = 7});
    EXPECT_THROW(co_await read_all(reset), Error);
    EXPECT_EQ(mux->stream_count(), 0u);
  });
}

TEST_F(MuxStreams, APeerThatHoldsTooManyStreamsOpenIsCutOff) {
  auto mux = start();
  run([&]() -> async::Task<void> {
    // Streams left open by the peer, as a relay might that starts groups and never ends them.
    std::vector<StreamPtr> open;
    for (std::uint64_t i = 0; i < 100; ++i) {
      send({.id = stream_id(i, true, true), .data = {0, 5}});
      open.push_back(co_await mux->accept());
    }
    EXPECT_EQ(mux->stream_count(), 100u);
    // One that ends makes room for one more.
    send({.id = stream_id(0, true, true), .fin = true});
    co_await read_all(open.front());
    send({.id = stream_id(100, true, true), .data = {0, 5}});
    open.push_back(co_await mux->accept());
    EXPECT_EQ(mux->stream_count(), 100u);
    send({.id = stream_id(101, true, true), .data = {0, 5}});
    const std::string why = co_await mux->closed();
    EXPECT_EQ(why, "the peer opened more than 100 unidirectional streams at once");
    EXPECT_EQ(mux->stream_count(), 0u);
  });
  // The peer is told why.
  ASSERT_FALSE(pipe->queue[1].empty());
  const auto close = decode_legacy_frame(pipe->queue[1].back());
  EXPECT_EQ(close.type, FrameType::close);
  EXPECT_EQ(close.reason, "the peer opened more than 100 unidirectional streams at once");
}

TEST_F(MuxStreams, APeersCloseReasonIsCutShort) {
  auto mux = start();
  run([&]() -> async::Task<void> {
    send({.type = FrameType::close, .code = 0, .reason = std::string(1 << 20, 'r')});
    const std::string why = co_await mux->closed();
    EXPECT_LT(why.size(), 400u);
    EXPECT_TRUE(why.starts_with("connection closed by peer: rrr")) << why.substr(0, 60);
    EXPECT_TRUE(why.ends_with("(1048576 bytes in all)")) << why.substr(why.size() - 60);
  });
}

// A channel whose end leaves a pending receive waiting for good, as a socket may whose peer says
// nothing more: only the connection itself can stop the task that reads it.
struct MuteState {
  std::vector<Bytes> sent;
  bool closed = false;
  async::Notify never;
};

class MuteChannel : public MessageChannel {
 public:
  explicit MuteChannel(std::shared_ptr<MuteState> state) : state_(std::move(state)) {}
  async::Task<Bytes> receive() override {
    for (;;)
      co_await state_->never.wait();
  }
  async::Task<void> send(Bytes message) override {
    state_->sent.push_back(std::move(message));
    co_return;
  }
  void close() override { state_->closed = true; }
  std::string protocol() const override { return "moq-lite-04"; }
  TransportStats stats() const override { return {}; }

 private:
  std::shared_ptr<MuteState> state_;
};

using StartMux =
    std::function<TransportPtr(asio::any_io_executor, std::unique_ptr<MessageChannel>)>;

// Both framings over one channel.
std::vector<std::pair<std::string, StartMux>> framings() {
  return {
      {"legacy",
       [](asio::any_io_executor ex, std::unique_ptr<MessageChannel> channel) -> TransportPtr {
         return Mux::start(std::move(ex), std::move(channel),
                           MuxOptions{.server = false, .protocol = "moq-lite-04"});
       }},
      {"qmux",
       [](asio::any_io_executor ex, std::unique_ptr<MessageChannel> channel) -> TransportPtr {
         return Qmux::start(std::move(ex), std::move(channel),
                            QmuxOptions{.server = false, .protocol = "moq-lite-04"});
       }},
  };
}

TEST(MessageMuxEnd, AClosedConnectionLeavesNoTaskBehindOverEitherFraming) {
  for (const auto& [name, start] : framings()) {
    SCOPED_TRACE(name);
    asio::io_context io;
    auto state = std::make_shared<MuteState>();
    auto mux = start(io.get_executor(), std::make_unique<MuteChannel>(state));
    std::weak_ptr<Transport> weak = mux;
    io.poll();
    const std::size_t before_close = state->sent.size();
    mux->close(0, "done");
    mux.reset();
    while (io.poll() > 0) {
    }
    // The close went out and ended the channel; the read it left waiting stopped with it, and
    // with it the last hold on the connection.
    EXPECT_GT(state->sent.size(), before_close);
    EXPECT_TRUE(state->closed);
    EXPECT_TRUE(weak.expired());
  }
}

TEST(MessageMuxEnd, AConnectionItsUsersDropWhileOpenGoesAndEndsItsChannel) {
  for (const auto& [name, start] : framings()) {
    SCOPED_TRACE(name);
    asio::io_context io;
    auto state = std::make_shared<MuteState>();
    auto mux = start(io.get_executor(), std::make_unique<MuteChannel>(state));
    std::weak_ptr<Transport> weak = mux;
    io.poll();
    // Its read and write tasks wait; neither holds it.
    mux.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(state->closed);
    while (io.poll() > 0) {
    }
  }
}

}  // namespace
}  // namespace vellora::transport
