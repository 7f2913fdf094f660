// The QMux carriage: its frames against wire bytes, and its flow control against a peer played
// frame by frame through the in-memory pipe.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "carriage/transport/qmux.hpp"
#include "harness.hpp"
#include "hex.hpp"
#include "pipe.hpp"

namespace vellora::transport {
namespace {

using namespace qmux;
using testing::IoHarness;
using testing::PipeChannel;
using testing::PipeState;

using testing::hex;

Bytes filled(std::size_t size, std::uint8_t value) {
  return Bytes(size, value);
}

// What the third-party implementation sends by default.
const TransportParameters kDefaults{.max_data = 1048576,
                                    .max_stream_data_bidi_local = 262144,
                                    .max_stream_data_bidi_remote = 262144,
                                    .max_stream_data_uni = 262144,
                                    .max_streams_bidi = 100,
                                    .max_streams_uni = 100};

// Checks each row in both directions, so every row must be the exact form the encoder chooses;
// forms that are only accepted on input belong in the next test.
TEST(QmuxFrames, EncodeToTheWireBytesAndDecodeBack) {
  struct Case {
    Frame frame;
    const char* bytes;
  };
  // Numbers are QUIC variable-length integers, whose top two bits give the size. 100 does not fit
  // the six bits of one byte and becomes 40 64; 404 is 0x194 and becomes 41 94; 1048576 takes four
  // bytes, 80 10 00 00. In the stream frames, type 0a carries a length, 0b adds the end mark and
  // 0e adds an offset. The parameters' length byte 20 is 32: four entries of six bytes and two of
  // four.
  const Case cases[] = {
      {StreamData{.id = 4, .data = {'h', 'i'}}, "0a 04 02 68 69"},
      {StreamData{.id = 2, .fin = true}, "0b 02 00"},
      {StreamData{.id = 1, .offset = 5, .data = {0xaa}}, "0e 01 05 01 aa"},
      {ResetStream{.id = 5, .code = 404, .final_size = 12}, "04 05 41 94 0c"},
      {StopSending{.id = 2, .code = 0}, "05 02 00"},
      {ConnectionClose{.application = true, .code = 1, .reason = "bye"}, "1d 01 03 62 79 65"},
      {ConnectionClose{.application = false, .code = 3, .frame_type = 8, .reason = "x"},
       "1c 03 08 01 78"},
      {MaxData{.max = 1048576}, "10 80 10 00 00"},
      {MaxStreamData{.id = 4, .max = 262144}, "11 04 80 04 00 00"},
      {MaxStreams{.uni = false, .max = 100}, "12 40 64"},
      {MaxStreams{.uni = true, .max = 101}, "13 40 65"},
      {DataBlocked{.limit = 100}, "14 40 64"},
      {StreamDataBlocked{.id = 0, .limit = 40}, "15 00 28"},
      {StreamsBlocked{.uni = true, .limit = 1}, "17 01"},
      {kDefaults,
       "ff 51 53 30 0d 0a 0d 0a 20  04 04 80 10 00 00  05 04 80 04 00 00  06 04 80 04 00 00"
       "  07 04 80 04 00 00  08 02 40 64  09 02 40 64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(encode_frame(c.frame), hex(c.bytes));
    EXPECT_EQ(decode_frame(hex(c.bytes)), c.frame);
  }
}

// Decodes only: the encoder writes these frames differently or not at all, so a round trip would
// not give the same bytes.
TEST(QmuxFrames, DecodeOtherShapesPeersSend) {
  struct Case {
    const char* bytes;
    Frame frame;
  };
  const Case cases[] = {
      // Without a length the data runs to the end of the message.
      {"08 04 68 69", StreamData{.id = 4, .data = {'h', 'i'}}},
      {"09 04", StreamData{.id = 4, .fin = true}},
      // Older peers put an unused frame type into the application close.
      {"1d 01 00 03 62 79 65", ConnectionClose{.application = true, .code = 1, .reason = "bye"}},
      {"1d 00 00 00", ConnectionClose{.application = true}},
      // Unknown parameters are skipped; missing ones are zero.
      {"ff 51 53 30 0d 0a 0d 0a 06  04 01 10  20 01 05", TransportParameters{.max_data = 16}},
      // Pings, datagrams and types of later revisions are dropped whole.
      {"01", Ignored{.type = 0x01}},
      {"30 aa bb", Ignored{.type = 0x30}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(decode_frame(hex(c.bytes)), c.frame);
  }
}

TEST(QmuxFrames, RefuseMalformedMessagesWithTheMatchingFault) {
  struct Case {
    Bytes message;
    Fault fault;
  };
  // Type 08 has no length field and its data runs to the end, so this message is well formed
  // except for being one byte over the limit.
  Bytes oversized = hex("08 04");
  oversized.resize(kMaxMessage + 1, 0x55);
  // The short rows break off before a field is complete: the reset ends after its stream id, and
  // the close announces five bytes of reason but has one. Of the two parameter rows, the first
  // gives the same parameter twice; the second declares three bytes for a value that uses two, 40
  // 64, and leaves one over.
  const Case cases[] = {
      {hex("0a 04 05 68 69"), Fault::frame_encoding},  // length past the end
      {hex("0a 04 01 68 69"), Fault::frame_encoding},  // a second frame in one message
      {hex("04 05"), Fault::frame_encoding},
      {hex("1d 01 05 62"), Fault::frame_encoding},
      {oversized, Fault::frame_encoding},
      {hex("ff 51 53 30 0d 0a 0d 0a 06  04 01 10  04 01 10"), Fault::transport_parameter},
      {hex("ff 51 53 30 0d 0a 0d 0a 05  04 03 40 64 00"), Fault::transport_parameter},
  };
  for (const auto& c : cases) {
    try {
      decode_frame(c.message);
      // Reached only when decoding returned normally; without it an accepted message would pass
      // the test unnoticed.
      ADD_FAILURE() << "accepted a malformed message of " << c.message.size() << " bytes";
    } catch (const FaultError& e) {
      EXPECT_EQ(e.code(), c.fault) << e.text();
    }
  }
}

// One end of the pipe driven frame by frame; the other end runs the transport under test.
struct RawPeer {
  // The pointer is copied into state before it is moved into channel because members are
  // initialised in the order they are declared. With channel declared first, state would be left
  // null.
  explicit RawPeer(std::shared_ptr<PipeState> pipe)
      : state(pipe), channel(std::move(pipe), 1, "moq-lite-04") {}
  std::shared_ptr<PipeState> state;
  PipeChannel channel;

  // Plain calls rather than coroutines, so that tests may pass temporaries.
  void send_raw(Bytes message) {
    // Queue 0 is the one the transport reads. Writing to it directly skips the channel's closed
    // check, so a script can go on sending after the transport has hung up without an exception.
    state->queue[0].push_back(std::move(message));
    state->changed[0].notify();
  }
  void send(const Frame& frame) { send_raw(encode_frame(frame)); }
  async::Task<Frame> next() {
    Bytes message = co_await channel.receive();
    co_return decode_frame(message);
  }
  // The next `count` frames, in whatever order the transport queued them.
  async::Task<std::vector<Frame>> take(std::size_t count) {
    // Fewer frames than asked for leave this waiting until the harness's time limit, or throw if
    // the pipe closes.
    std::vector<Frame> out;
    while (out.size() < count) {
      Frame f = co_await next();
      out.push_back(std::move(f));
    }
    co_return out;
  }
};

class QmuxFlow : public IoHarness {
 protected:
  // Our side is the client; the scripted peer plays the server.
  std::shared_ptr<Qmux> start(QmuxOptions options = {}) {
    auto state = std::make_shared<PipeState>();
    // Must stay alive as long as the script runs, since destroying the peer closes its pipe. A
    // second start in the same test replaces it and so ends the earlier pipe.
    peer = std::make_unique<RawPeer>(state);
    return Qmux::start(io.get_executor(), std::make_unique<PipeChannel>(state, 0, "moq-lite-04"),
                       std::move(options));
  }
  std::unique_ptr<RawPeer> peer;
};

// Takes everything by value, because the spawned task outlives the block that starts it. The flag
// is set only after write returns, so false means the writer is still waiting for credit.
async::Task<void> write_then_flag(StreamPtr stream, Bytes data, std::shared_ptr<bool> done) {
  co_await stream->write(std::move(data));
  *done = true;
}

// The pointer behind out stays null until the peer's stream limit lets the open through, which is
// how the test sees it waiting.
async::Task<void> open_then_keep(TransportPtr transport, std::shared_ptr<StreamPtr> out) {
  *out = co_await transport->open_bidi();
}

TEST_F(QmuxFlow, WritersAndOpenersWaitForThePeersCreditAndGoOnWhenItArrives) {
  auto mux = start();
  run([&]() -> async::Task<void> {
    auto here = co_await asio::this_coro::executor;
    Frame first = co_await peer->next();
    EXPECT_EQ(first, Frame(kDefaults));
    // Three small limits, each reached in turn below: 40 bytes on a stream this side opens, 100
    // bytes on the whole connection, and one bidirectional stream.
    peer->send(TransportParameters{
        .max_data = 100, .max_stream_data_bidi_remote = 40, .max_streams_bidi = 1});
    auto stream = co_await mux->open_bidi();
    EXPECT_EQ(stream->id(), 0u);

    // The stream's credit runs out first.
    auto done = std::make_shared<bool>(false);
    {
      // Of these 60 bytes 40 fit the stream's limit and go out at once; the other 20 wait, and the
      // transport reports the limit that stopped it.
      Bytes payload = filled(60, 1);
      auto task = write_then_flag(stream, std::move(payload), done);
      async::spawn(here, std::move(task));
    }
    auto frames = co_await peer->take(2);
    EXPECT_THAT(frames,
                ::testing::UnorderedElementsAre(Frame(StreamData{.id = 0, .data = filled(40, 1)}),
                                                Frame(StreamDataBlocked{.id = 0, .limit = 40})));
    EXPECT_FALSE(*done);
    // Limits are running totals, not additions. The last 20 bytes bring the connection to 60 of
    // its 100.
    peer->send(MaxStreamData{.id = 0, .max = 1000});
    Frame rest = co_await peer->next();
    EXPECT_EQ(rest, Frame(StreamData{.id = 0, .data = filled(20, 1)}));
    while (!*done)
      co_await testing::sleep_for(std::chrono::milliseconds(1));

    // Then the connection's.
    *done = false;
    {
      // The stream may now reach 1000, but the connection has only 40 of its 100 bytes left, so 40
      // go out and 60 wait.
      Bytes payload = filled(100, 2);
      auto task = write_then_flag(stream, std::move(payload), done);
      async::spawn(here, std::move(task));
    }
    frames = co_await peer->take(2);
    EXPECT_THAT(frames,
                ::testing::UnorderedElementsAre(Frame(StreamData{.id = 0, .data = filled(40, 2)}),
                                                Frame(DataBlocked{.limit = 100})));
    EXPECT_FALSE(*done);
    peer->send(MaxData{.max = 1000});
    rest = co_await peer->next();
    EXPECT_EQ(rest, Frame(StreamData{.id = 0, .data = filled(60, 2)}));
    while (!*done)
      co_await testing::sleep_for(std::chrono::milliseconds(1));

    // A finish asked for while a write waits goes out after the write's last byte.
    peer->send(MaxStreamData{.id = 0, .max = 100000});
    *done = false;
    {
      // 160 bytes have gone out so far, which leaves 840 under the connection's limit of 1000 and
      // 160 waiting. The stream's limit was raised first so that it cannot be the one that stops
      // the write.
      Bytes payload = filled(1000, 3);
      auto task = write_then_flag(stream, std::move(payload), done);
      async::spawn(here, std::move(task));
    }
    frames = co_await peer->take(2);
    EXPECT_THAT(frames,
                ::testing::UnorderedElementsAre(Frame(StreamData{.id = 0, .data = filled(840, 3)}),
                                                Frame(DataBlocked{.limit = 1000})));
    // Called while 160 bytes still wait. The matcher below is the ordered one, because an end mark
    // sent ahead of those bytes would cut the stream short.
    stream->finish();
    peer->send(MaxData{.max = 2000});
    frames = co_await peer->take(2);
    EXPECT_THAT(frames, ::testing::ElementsAre(Frame(StreamData{.id = 0, .data = filled(160, 3)}),
                                               Frame(StreamData{.id = 0, .fin = true})));

    // Opening waits for the peer's stream limit.
    auto second = std::make_shared<StreamPtr>();
    {
      auto task = open_then_keep(mux, second);
      async::spawn(here, std::move(task));
    }
    Frame blocked = co_await peer->next();
    EXPECT_EQ(blocked, Frame(StreamsBlocked{.uni = false, .limit = 1}));
    EXPECT_FALSE(*second);
    // The limit counts streams opened over the connection's life, so 2 admits exactly one more.
    // Its id is 4 because the low two bits of an id tell who opened the stream and whether it is
    // unidirectional.
    peer->send(MaxStreams{.uni = false, .max = 2});
    while (!*second)
      co_await testing::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ((*second)->id(), 4u);
    mux->close(0, "done");
  });
}

TEST_F(QmuxFlow, CreditGoesBackAsTheReaderTakesDataAndStreamsEnd) {
  // Windows this small make one 32-byte frame fill the stream and take half of the connection's
  // 64.
  auto mux = start(QmuxOptions{.max_data = 64, .max_stream_data = 32, .max_streams_uni = 2});
  run([&]() -> async::Task<void> {
    // Takes this side's own parameters off the queue, so that the frames read later are only the
    // grants.
    co_await peer->next();
    peer->send(kDefaults);
    // Server unidirectional stream 0 fills its window; nothing comes back until it is read.
    peer->send(StreamData{.id = 3, .data = filled(32, 7)});
    auto stream = co_await mux->accept();
    EXPECT_EQ(stream->id(), 3u);
    auto chunk = co_await stream->read();
    EXPECT_EQ(chunk, filled(32, 7));
    auto grants = co_await peer->take(2);
    // The 32 bytes read are added to the earlier limits: 32 + 32 = 64 for the stream and 64 + 32 =
    // 96 for the connection.
    EXPECT_THAT(grants, ::testing::UnorderedElementsAre(Frame(MaxStreamData{.id = 3, .max = 64}),
                                                        Frame(MaxData{.max = 96})));
    // Once the stream has ended and been read out, the peer may open another.
    peer->send(StreamData{.id = 3, .fin = true});
    auto end = co_await stream->read();
    EXPECT_FALSE(end);
    Frame more = co_await peer->next();
    // Two streams were allowed and one is done with, so the total rises to 3.
    EXPECT_EQ(more, Frame(MaxStreams{.uni = true, .max = 3}));
    mux->close(0, "done");
  });
}

// Fills each stream with the low byte of its index, so the receiver can tell a mixed-up stream
// from an intact one. Writes go in pieces of at most 65536 bytes; a size of 3145733 makes 48 full
// pieces and one of 5.
async::Task<void> send_streams(TransportPtr transport, std::size_t streams, std::size_t bytes) {
  for (std::size_t i = 0; i < streams; ++i) {
    auto stream = co_await transport->open_uni();
    for (std::size_t sent = 0; sent < bytes; sent += 65536) {
      Bytes chunk =
          filled(std::min<std::size_t>(65536, bytes - sent), static_cast<std::uint8_t>(i));
      co_await stream->write(std::move(chunk));
    }
    stream->finish();
  }
}

// Two ends of this transport keep each other going: many windows of data and many times the
// stream limit get through because credit keeps coming back.
TEST_F(QmuxFlow, DataAndStreamsFarBeyondTheFirstCreditGetThrough) {
  auto [client, server] = testing::qmux_pair(io.get_executor(), "moq-lite-04");
  // The init captures give the body its own shared pointers to both ends.
  run([&, client = client, server = server]() -> async::Task<void> {
    struct Load {
      std::size_t streams;
      std::size_t bytes;
    };
    // Megabytes on one stream, then more streams than the peer allows at once.
    for (const Load load : {Load{1, 3 * 1024 * 1024 + 5}, Load{250, 100}}) {
      {
        auto here = co_await asio::this_coro::executor;
        // Sending must run beside the reading below: credit returns only as the server reads, so
        // awaiting the sender first would never finish.
        auto task = send_streams(client, load.streams, load.bytes);
        async::spawn(here, std::move(task));
      }
      for (std::size_t i = 0; i < load.streams; ++i) {
        auto stream = co_await server->accept();
        std::size_t total = 0;
        bool intact = true;
        for (;;) {
          auto chunk = co_await stream->read();
          if (!chunk)
            break;
          total += chunk->size();
          // Relies on streams being accepted in the order they were opened, since i stands for the
          // sender's index too.
          intact = intact && std::all_of(chunk->begin(), chunk->end(), [&](std::uint8_t b) {
                     return b == static_cast<std::uint8_t>(i);
                   });
        }
        EXPECT_EQ(total, load.bytes);
        EXPECT_TRUE(intact);
      }
    }
    client->close(0, "done");
  });
}

TEST_F(QmuxFlow, APeerThatBreaksTheRulesIsCutOffWithTheMatchingError) {
  struct Case {
    const char* what;
    std::vector<Bytes> messages;
    Fault fault;
  };
  auto data = [](std::uint64_t id, std::size_t size) {
    return encode_frame(StreamData{.id = id, .data = filled(size, 9)});
  };
  const Bytes parameters = encode_frame(kDefaults);
  // The limits are 32 bytes a stream, 64 a connection and two unidirectional streams. Ids 1, 5 and
  // 9 are three server streams that stay within their own windows but add up to 65 bytes. Id 11 is
  // the server's third unidirectional stream, index 2, when only 0 and 1 are allowed. Id 2 is a
  // unidirectional stream of the client, which is this side. The last row announces nine bytes and
  // carries none.
  const Case cases[] = {
      {"past a stream's window", {parameters, data(1, 33)}, Fault::flow_control},
      {"past the connection's window",
       {parameters, data(1, 32), data(5, 32), data(9, 1)},
       Fault::flow_control},
      {"past the stream limit", {parameters, data(3, 1), data(11, 1)}, Fault::stream_limit},
      {"on a stream only this side sends", {parameters, data(2, 1)}, Fault::stream_state},
      {"without parameters first", {data(1, 1)}, Fault::protocol_violation},
      {"parameters twice", {parameters, parameters}, Fault::protocol_violation},
      {"a malformed frame", {parameters, hex("0a 01 09")}, Fault::frame_encoding},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new connection for each row, as every row ends the one it runs on.
    auto mux = start(QmuxOptions{.max_data = 64, .max_stream_data = 32, .max_streams_uni = 2});
    run([&]() -> async::Task<void> {
      co_await peer->next();
      // Nothing suspends between these sends, so the whole script is queued before the transport
      // handles any of it.
      for (const auto& m : c.messages)
        peer->send_raw(m);
      // Other frames may come before the close and are passed over. If the pipe ended without a
      // close, next would throw and fail the test.
      for (;;) {
        Frame f = co_await peer->next();
        if (auto* close = std::get_if<ConnectionClose>(&f)) {
          EXPECT_FALSE(close->application);
          EXPECT_EQ(close->code, static_cast<std::uint64_t>(c.fault)) << close->reason;
          break;
        }
      }
      // The same end seen from this side: the transport's own user also learns that the peer was
      // at fault.
      const std::string why = co_await mux->closed();
      EXPECT_THAT(why, ::testing::HasSubstr("broke the connection's rules"));
    });
  }
}

}  // namespace
}  // namespace vellora::transport
