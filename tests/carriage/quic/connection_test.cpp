// QUIC connections between our own client and server roles on loopback: the handshake and its
// refusals, streams both ways with their ends, resets and flow control, and how a connection
// ends (a close with a reason, the idle time-out, keep-alive).
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/error.hpp"
#include "carriage/quic/connection.hpp"
#include "carriage/quic/listener.hpp"
#include "carriage/transport/harness.hpp"
#include "carriage/webtransport/get.hpp"

namespace vellora::quic {
namespace {

using namespace std::chrono_literals;
using transport::testing::IoHarness;
using transport::testing::sleep_for;

Bytes bytes(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

async::Task<std::string> read_all(transport::StreamPtr stream) {
  std::string out;
  for (;;) {
    auto chunk = co_await stream->read();
    if (!chunk)
      co_return out;
    out.append(chunk->begin(), chunk->end());
  }
}

async::Task<std::string> error_of(async::Task<void> task) {
  try {
    co_await std::move(task);
  } catch (const std::exception& e) {
    co_return std::string(e.what());
  }
  co_return std::string();
}

class QuicConnection : public IoHarness {
 protected:
  void SetUp() override {
    certificate_ = make_self_signed();
    // One file per process: the suite runs each test as a process of its own, several at once,
    // and gtest's random seed is the clock's milliseconds, which two of them can share.
    ca_file_ =
        std::filesystem::temp_directory_path() / fmt::format("quic-test-ca-{}.pem", ::getpid());
    std::ofstream(ca_file_) << certificate_.certificate_pem;
  }
  void TearDown() override { std::filesystem::remove(ca_file_); }

  std::shared_ptr<Listener> listen(ConnectionOptions options = {},
                                   const std::string& address = "127.0.0.1") {
    if (options.alpn.empty())
      options.alpn = {"moq-lite-04", "moq-lite-03"};
    return Listener::start(
        io.get_executor(),
        ListenOptions{.endpoint = udp::endpoint(asio::ip::make_address(address), 0),
                      .certificate_pem = certificate_.certificate_pem,
                      .key_pem = certificate_.key_pem,
                      .connection = options});
  }
  async::Task<std::shared_ptr<Connection>> connect(const Listener& listener,
                                                   ConnectionOptions options = {},
                                                   std::string host = "127.0.0.1",
                                                   bool trusted = true) {
    if (options.alpn.empty())
      options.alpn = {"moq-lite-03", "moq-lite-04"};
    DialTarget target{.host = host,
                      .port = std::to_string(listener.port()),
                      .extra_ca_file = trusted ? ca_file_.string() : std::string()};
    co_return co_await dial(io.get_executor(), target, options);
  }

  SelfSigned certificate_;
  std::filesystem::path ca_file_;
};

// A lookup may end without an error code and without an address: that is said, not "Success".
TEST(QuicDial, AnUnresolvedHostSaysWhy) {
  EXPECT_EQ(unresolved_text("relay.example", {}),
            "couldn't resolve relay.example: no address found");
  EXPECT_EQ(unresolved_text("relay.example", boost::asio::error::host_not_found),
            "couldn't resolve relay.example: " +
                boost::system::error_code(boost::asio::error::host_not_found).message());
}

TEST_F(QuicConnection, HandshakeAgreesOnTheServersPreferredProtocolAndReportsFigures) {
  run([&]() -> async::Task<void> {
    auto listener = listen();
    auto client = co_await connect(*listener);
    auto server = co_await listener->accept();
    EXPECT_EQ(client->protocol(), "moq-lite-04");
    EXPECT_EQ(server->protocol(), "moq-lite-04");
    auto stream = co_await client->open_bidi();
    co_await stream->write(bytes("ping"));
    stream->finish();
    auto peer = co_await server->accept();
    EXPECT_EQ(co_await read_all(peer), "ping");
    const auto figures = client->stats();
    EXPECT_EQ(figures.carriage, "quic");
    EXPECT_TRUE(figures.rtt.has_value());
    EXPECT_GT(figures.packets_sent.value_or(0), 0u);
    EXPECT_GT(figures.bandwidth_bps.value_or(0), 0u);
    EXPECT_EQ(figures.packets_lost.value_or(99), 0u);
    client->close(0, "done");
  });
}

TEST_F(QuicConnection, RefusedHandshakesSayWhy) {
  struct Case {
    const char* name;
    std::vector<std::string> offered;
    std::string host;
    bool trusted;
    const char* error;
  };
  const Case cases[] = {
      {"untrusted certificate", {"moq-lite-04"}, "127.0.0.1", false, "certificate was refused"},
      {"certificate for another name",
       {"moq-lite-04"},
       "127.0.0.2",
       true,
       "certificate was refused"},
      {"no common protocol", {"h3"}, "127.0.0.1", true, "handshake"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run([&]() -> async::Task<void> {
      // The certificate names 127.0.0.1 and localhost only.
      auto listener = listen({}, c.host);
      ConnectionOptions options;
      options.alpn = c.offered;
      options.handshake_timeout = 3s;
      std::string error;
      try {
        co_await connect(*listener, options, c.host, c.trusted);
      } catch (const std::exception& e) {
        error = e.what();
      }
      EXPECT_THAT(error, ::testing::HasSubstr(c.error));
    });
  }
}

TEST_F(QuicConnection, StreamsCarryDataEndsAndResetsBothWays) {
  run([&]() -> async::Task<void> {
    auto listener = listen();
    auto client = co_await connect(*listener);
    auto server = co_await listener->accept();
    // Each side opens one stream of each kind towards the other.
    for (auto [opener, acceptor] : {std::pair{client, server}, std::pair{server, client}}) {
      auto bidi = co_await opener->open_bidi();
      co_await bidi->write(bytes("question"));
      auto peer_bidi = co_await acceptor->accept();
      EXPECT_EQ(peer_bidi->id(), bidi->id());
      auto chunk = co_await peer_bidi->read();
      EXPECT_EQ(std::string(chunk->begin(), chunk->end()), "question");
      co_await peer_bidi->write(bytes("answer"));
      peer_bidi->finish();
      EXPECT_EQ(co_await read_all(bidi), "answer");
      bidi->finish();
      EXPECT_EQ(co_await peer_bidi->read(), std::nullopt);

      auto uni = co_await opener->open_uni();
      EXPECT_EQ(uni->id() & 0x2, 0x2u);
      co_await uni->write(bytes("partial"));
      auto peer_uni = co_await acceptor->accept();
      chunk = co_await peer_uni->read();
      EXPECT_EQ(std::string(chunk->begin(), chunk->end()), "partial");
      uni->reset(42);
      const auto reset_error =
          co_await error_of([&]() -> async::Task<void> { co_await read_all(peer_uni); }());
      EXPECT_THAT(reset_error, ::testing::HasSubstr("reset by peer (code 42)"));

      // Stop-sending: the writer learns that nobody reads any more.
      auto stopped = co_await opener->open_bidi();
      co_await stopped->write(bytes("hello"));
      auto peer_stopped = co_await acceptor->accept();
      co_await peer_stopped->read();
      peer_stopped->stop(9);
      const auto write_error = co_await error_of([&]() -> async::Task<void> {
        for (int i = 0; i < 200; ++i) {
          co_await stopped->write(bytes("more"));
          co_await sleep_for(5ms);
        }
      }());
      EXPECT_THAT(write_error, ::testing::HasSubstr("stopped by the peer"));
    }
    client->close(0, "done");
  });
}

TEST_F(QuicConnection, WritesWaitWhileThePeersWindowIsClosedAndLargeTransfersArriveWhole) {
  run([&]() -> async::Task<void> {
    ConnectionOptions small;
    small.max_stream_data = 64 * 1024;
    small.max_data = 128 * 1024;
    auto listener = listen(small);
    ConnectionOptions client_options;
    client_options.stream_high_water = 32 * 1024;
    auto client = co_await connect(*listener, client_options);
    auto server = co_await listener->accept();
    auto stream = co_await client->open_uni();
    // What the writer has had accepted, and the most of it while nobody read.
    async::Watched<std::size_t> written{0};
    std::size_t written_unread = 0;
    bool reading = false;
    bool writer_done = false;
    std::string expected;
    for (int i = 0; i < 64; ++i)
      expected += std::string(16 * 1024, static_cast<char>('a' + i % 26));
    auto writer = [&]() -> async::Task<void> {
      for (std::size_t i = 0; i < 64; ++i) {
        co_await stream->write(bytes(std::string_view(expected).substr(i * 16 * 1024, 16 * 1024)));
        written.set(written.get() + 16 * 1024);
        if (!reading)
          written_unread = written.get();
      }
      stream->finish();
      writer_done = true;
    };
    async::spawn(io.get_executor(), writer());
    auto peer = co_await server->accept();
    // Nobody reads: the writer gets as far as the peer's window (64 KiB) and its own queue
    // (32 KiB) allow, and waits there until the reader starts.
    constexpr std::size_t kWindowAndQueue = 64 * 1024 + 32 * 1024;
    co_await transport::testing::until(written, [](std::size_t n) { return n >= kWindowAndQueue; });
    EXPECT_FALSE(writer_done);
    reading = true;
    EXPECT_EQ(co_await read_all(peer), expected);
    // At most one write past the window and the queue got in while nobody read.
    EXPECT_LE(written_unread, kWindowAndQueue + 16 * 1024);
    EXPECT_TRUE(writer_done);
    client->close(0, "done");
  });
}

TEST_F(QuicConnection, CloseCarriesCodeAndReasonAndEndsEveryStream) {
  run([&]() -> async::Task<void> {
    auto listener = listen();
    auto client = co_await connect(*listener);
    auto server = co_await listener->accept();
    auto stream = co_await client->open_bidi();
    co_await stream->write(bytes("x"));
    auto peer = co_await server->accept();
    co_await peer->read();
    server->close(7, "bye");
    EXPECT_EQ(co_await client->closed(), "the peer closed the connection (code 7): bye");
    const auto read_error =
        co_await error_of([&]() -> async::Task<void> { co_await stream->read(); }());
    EXPECT_THAT(read_error, ::testing::HasSubstr("code 7"));
    const auto open_error =
        co_await error_of([&]() -> async::Task<void> { co_await client->open_uni(); }());
    EXPECT_FALSE(open_error.empty());
  });
}

TEST_F(QuicConnection, AConnectionItsUsersDropGoesAndThePeerHearsOfIt) {
  run([&]() -> async::Task<void> {
    // A long idle time-out and keep-alives: only the drop can end the server's side in time.
    ConnectionOptions options;
    options.idle_timeout = 60s;
    auto listener = listen(options);
    auto client = co_await connect(*listener, options);
    auto server = co_await listener->accept();
    std::weak_ptr<Connection> watched = client;
    client.reset();
    EXPECT_TRUE(watched.expired()) << "the connection's own tasks do not keep it";
    EXPECT_THAT(co_await server->closed(), ::testing::HasSubstr("connection dropped"));
  });
}

TEST_F(QuicConnection, AQuietConnectionTimesOutUnlessKeptAlive) {
  run(
      [&]() -> async::Task<void> {
        ConnectionOptions options;
        options.idle_timeout = 600ms;
        options.keep_alive = 0ms;
        auto listener = listen(options);
        auto quiet = co_await connect(*listener, options);
        options.keep_alive = 150ms;
        auto kept = co_await connect(*listener, options);
        // (The time-out is at least three probe time-outs, which a loaded machine stretches.)
        EXPECT_EQ(co_await quiet->closed(), "the connection was idle for too long");
        // A second quiet connection, opened only now, times out too: by then the kept one has
        // been quiet for two time-outs and is still up.
        options.keep_alive = 0ms;
        auto witness = co_await connect(*listener, options);
        EXPECT_EQ(co_await witness->closed(), "the connection was idle for too long");
        EXPECT_FALSE(kept->is_closed());
        kept->close(0, "done");
      },
      20s);
}

// Debian's ngtcp2 example server, an implementation we did not write: our client completes a
// handshake with it over HTTP/3's protocol name, and our HTTP/3 layer fetches a file it serves.
TEST_F(QuicConnection, CompletesAHandshakeAndARequestWithAnIndependentServer) {
  const char* server_program = "/usr/sbin/gtlsserver";
  if (access(server_program, X_OK) != 0)
    GTEST_SKIP() << "ngtcp2-server is not installed";
  const auto key_file = std::filesystem::path(ca_file_).replace_extension(".key");
  std::ofstream(key_file) << certificate_.key_pem;
  const auto htdocs = std::filesystem::path(ca_file_).replace_extension(".htdocs");
  std::filesystem::create_directories(htdocs);
  const std::string served = "served by an independent server\n";
  std::ofstream(htdocs / "hello.txt") << served;
  // A port that was free a moment ago.
  std::uint16_t port = 0;
  {
    udp::socket probe(io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    port = probe.local_endpoint().port();
  }
  const std::string port_text = std::to_string(port);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    execl(server_program, server_program, "--quiet", "-d", htdocs.c_str(), "127.0.0.1",
          port_text.c_str(), key_file.c_str(), ca_file_.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  run([&]() -> async::Task<void> {
    ConnectionOptions options;
    options.alpn = {"h3"};
    options.handshake_timeout = 2s;
    DialTarget target{.host = "127.0.0.1", .port = port_text, .extra_ca_file = ca_file_.string()};
    std::shared_ptr<Connection> connection;
    // The server may still be starting: the first handshakes can go unanswered.
    for (int attempt = 0; attempt < 5 && !connection; ++attempt) {
      try {
        connection = co_await dial(io.get_executor(), target, options);
      } catch (const std::exception&) {
      }
    }
    EXPECT_TRUE(connection);
    if (connection) {
      EXPECT_EQ(connection->protocol(), "h3");
      EXPECT_TRUE(connection->stats().rtt.has_value());
      const auto response =
          co_await webtransport::http_get(connection, "127.0.0.1:" + port_text, "/hello.txt");
      EXPECT_EQ(response.status, 200u);
      EXPECT_EQ(std::string(response.body.begin(), response.body.end()), served);
      connection->close(0, "done");
    }
  });
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  std::filesystem::remove(key_file);
  std::filesystem::remove_all(htdocs);
}

}  // namespace
}  // namespace vellora::quic
