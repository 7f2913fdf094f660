// A QUIC connection belongs to the runtime it was made on: a call from another runtime's thread is
// a bug that debug builds stop at.
#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>

#include <memory>

#include "base/async.hpp"
#include "base/async/affinity.hpp"
#include "carriage/quic/connection.hpp"

namespace vellora::quic {
namespace {

// A client connection that sends its handshake nowhere; enough to be called.
async::Task<std::shared_ptr<Connection>> unanswered_client() {
  const udp::endpoint local(asio::ip::make_address("127.0.0.1"), 40001);
  const udp::endpoint remote(asio::ip::make_address("127.0.0.1"), 40002);
  ConnectionOptions options;
  options.alpn.push_back("moq-lite-04");
  auto executor = co_await asio::this_coro::executor;
  co_return Connection::client(executor, local, remote, "localhost", Credentials::client(""),
                               std::move(options), [](std::span<const std::uint8_t>) {});
}

class QuicConnectionAffinityDeathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!async::kAffinityChecks)
      GTEST_SKIP() << "affinity is checked in debug builds only";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

TEST_F(QuicConnectionAffinityDeathTest, ACallFromAnotherRuntimesThreadAborts) {
  {
    // On its own runtime, and from a thread outside every runtime, calls pass.
    async::Runtime home(1);
    auto connection = home.block_on(unanswered_client());
    home.block_on([](std::shared_ptr<Connection> c) -> async::Task<void> {
      EXPECT_EQ(c->stats().carriage, "quic");
      c->close(0, "done");
      co_return;
    }(connection));
    EXPECT_TRUE(connection->is_closed());
    EXPECT_EQ(connection->stats().carriage, "quic");
  }
  struct Call {
    const char* what;
    void (*call)(Connection&);
  };
  const Call calls[] = {
      {"stats", [](Connection& c) { (void)c.stats(); }},
      {"close", [](Connection& c) { c.close(0, "done"); }},
      {"receive", [](Connection& c) { c.receive({}); }},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.what);
    EXPECT_DEATH(
        {
          async::Runtime home(1);
          async::Runtime other(1);
          auto connection = home.block_on(unanswered_client());
          other.block_on(
              [](std::shared_ptr<Connection> conn, void (*call)(Connection&)) -> async::Task<void> {
                call(*conn);
                co_return;
              }(connection, c.call));
        },
        "a QUIC connection used from another runtime's thread");
  }
}

}  // namespace
}  // namespace vellora::quic
