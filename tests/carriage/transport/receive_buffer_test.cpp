// The receiving side every stream carriage shares: order, the ends a stream can meet, and a
// reader that stops.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "carriage/transport/receive_buffer.hpp"
#include "harness.hpp"

namespace vellora::transport {
namespace {

using testing::IoHarness;
using ReceiveBufferTest = IoHarness;

Bytes bytes(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

// A reader that notes what it sees as it goes: each chunk, then "end" or the error's text.
struct Reader {
  std::vector<std::string> seen;
  std::vector<std::size_t> taken;
  int ended = 0;
  bool done = false;

  async::Task<void> run(ReceiveBuffer& buffer) {
    try {
      for (;;) {
        auto chunk = co_await buffer.read([this](std::size_t size) { taken.push_back(size); },
                                          [this] { ++ended; });
        if (!chunk) {
          seen.push_back("end");
          break;
        }
        seen.emplace_back(chunk->begin(), chunk->end());
      }
    } catch (const Error& e) {
      seen.push_back(e.text());
    }
    done = true;
  }

  // Waits until the reader has seen `count` things. A reader that has seen a chunk and is not
  // done is parked in the buffer again: it runs on this thread until it waits.
  async::Task<void> until_seen(std::size_t count) const {
    while (seen.size() < count)
      co_await testing::sleep_for(std::chrono::milliseconds(1));
  }
};

TEST_F(ReceiveBufferTest, AWaitingReaderGetsTheChunksInOrderThenTheEnd) {
  ReceiveBuffer buffer;
  Reader reader;
  run([&]() -> async::Task<void> {
    async::spawn(co_await asio::this_coro::executor, reader.run(buffer));
    EXPECT_TRUE(buffer.push(bytes("ab"), false));
    co_await reader.until_seen(1);
    // Parked on the empty buffer again; the next pushes wake it.
    EXPECT_TRUE(buffer.push(Bytes{}, false));  // an empty frame is no chunk
    EXPECT_TRUE(buffer.push(bytes("cde"), false));
    EXPECT_FALSE(buffer.finished());
    EXPECT_TRUE(buffer.push(bytes("f"), true));
    EXPECT_TRUE(buffer.fin());
    EXPECT_TRUE(buffer.ended());
    co_await reader.until_seen(4);
  });
  EXPECT_THAT(reader.seen, ::testing::ElementsAre("ab", "cde", "f", "end"));
  EXPECT_THAT(reader.taken, ::testing::ElementsAre(2u, 3u, 1u));
  EXPECT_EQ(reader.ended, 1);
  EXPECT_TRUE(buffer.finished());
}

TEST_F(ReceiveBufferTest, DataBeforeAnEndIsReadFirstAndOnlyTheFirstEndCounts) {
  struct Case {
    const char* name;
    std::function<void(ReceiveBuffer&)> after_data;
    std::vector<std::string> seen;
  };
  const Case cases[] = {
      {"reset",
       [](ReceiveBuffer& b) { EXPECT_TRUE(b.reset(7)); },
       {"x", "stream reset by peer (code 7)"}},
      {"connection failed",
       [](ReceiveBuffer& b) { b.fail("connection lost: eof"); },
       {"x", "connection lost: eof"}},
      {"FIN, then a reset",
       [](ReceiveBuffer& b) {
         EXPECT_TRUE(b.push(Bytes{}, true));
         EXPECT_FALSE(b.reset(7));
       },
       {"x", "end"}},
      {"reset, then data with a FIN",
       [](ReceiveBuffer& b) {
         EXPECT_TRUE(b.reset(9));
         EXPECT_FALSE(b.push(bytes("late"), true));
         EXPECT_FALSE(b.fin());
         EXPECT_FALSE(b.reset(10));
       },
       {"x", "stream reset by peer (code 9)"}},
      {"the first failure",
       [](ReceiveBuffer& b) {
         b.fail("first");
         b.fail("second");
       },
       {"x", "first"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReceiveBuffer buffer;
    EXPECT_TRUE(buffer.push(bytes("x"), false));
    c.after_data(buffer);
    Reader reader;
    run([&]() -> async::Task<void> { co_await reader.run(buffer); });
    EXPECT_EQ(reader.seen, c.seen);
  }
}

TEST_F(ReceiveBufferTest, StoppingDropsWhatWaitsAndLetsAWaitingReaderGo) {
  ReceiveBuffer buffer;
  Reader reader;
  run([&]() -> async::Task<void> {
    async::spawn(co_await asio::this_coro::executor, reader.run(buffer));
    buffer.push(bytes("a"), false);
    co_await reader.until_seen(1);
    // Data the parked reader has not taken yet goes with the stop, and is counted.
    buffer.push(bytes("bcd"), false);
    buffer.push(bytes("ef"), false);
    EXPECT_EQ(buffer.stop(), std::optional<std::uint64_t>(5));
    co_await reader.until_seen(2);
  });
  EXPECT_THAT(reader.seen, ::testing::ElementsAre("a", "stream stopped for reading"));
  EXPECT_TRUE(buffer.finished());
  EXPECT_EQ(buffer.stop(), std::nullopt);
  // Data after the stop is refused, so that its sender can give the credit back; its end still
  // counts.
  EXPECT_FALSE(buffer.push(bytes("late"), true));
  EXPECT_TRUE(buffer.fin());
}

}  // namespace
}  // namespace vellora::transport
