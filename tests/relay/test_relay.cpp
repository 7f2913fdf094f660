#include "relay/test_relay.hpp"

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "base/error.hpp"
#include "carriage/quic/listener.hpp"
#include "carriage/quic/tls.hpp"
#include "carriage/transport/carriage.hpp"
#include "carriage/transport/codec.hpp"
#include "carriage/transport/framing.hpp"
#include "carriage/transport/websocket.hpp"
#include "carriage/webtransport/connection.hpp"
#include "carriage/webtransport/h3_frame.hpp"
#include "relay/over_quic.hpp"

namespace vellora::relay::testing {
namespace {

using tcp = asio::ip::tcp;
using TlsStream = asio::ssl::stream<tcp::socket>;

// Passes bytes on from one side of the public port's connection to the inner WebSocket side.
template <typename From, typename To>
async::Task<void> pass_on(std::shared_ptr<bool> stalled, std::shared_ptr<async::Notify> unstalled,
                          std::shared_ptr<bool> stopped, std::shared_ptr<From> from,
                          std::shared_ptr<To> to) {
  std::vector<std::uint8_t> buffer(64 * 1024);
  boost::system::error_code ec;
  for (;;) {
    while (*stalled && !*stopped)
      co_await unstalled->wait();
    const std::size_t n = co_await from->async_read_some(
        asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
    if (ec)
      break;
    while (*stalled && !*stopped)
      co_await unstalled->wait();
    co_await asio::async_write(*to, asio::buffer(buffer.data(), n),
                               asio::redirect_error(asio::use_awaitable, ec));
    if (ec)
      break;
  }
  boost::system::error_code ignored;
  from->lowest_layer().close(ignored);
  to->lowest_layer().close(ignored);
}

}  // namespace

struct TestRelay::Shared {
  Shared(asio::any_io_executor ex, RelayOptions opts)
      : executor(ex),
        options(std::move(opts)),
        acceptor(ex),
        inner(ex),
        tls(asio::ssl::context::tls_server) {}
  asio::any_io_executor executor;
  RelayOptions options;
  // Clients reach the public port; a forwarder passes their bytes on to the inner port, where
  // the WebSocket side runs. Stalling stops the forwarder, so even the WebSocket's own pings go
  // unanswered.
  asio::ip::tcp::acceptor acceptor;
  asio::ip::tcp::acceptor inner;
  std::vector<std::weak_ptr<asio::ip::tcp::socket>> sockets;
  Origin origin;
  bool refuse = false;
  unsigned refusal_status = 503;
  std::size_t attempts = 0;
  std::size_t quic_attempts = 0;
  H3Stall h3_stall = H3Stall::none;
  std::vector<std::weak_ptr<Transport>> transports;
  std::shared_ptr<bool> stalled = std::make_shared<bool>(false);
  std::shared_ptr<async::Notify> unstalled = std::make_shared<async::Notify>();
  std::shared_ptr<bool> stopped = std::make_shared<bool>(false);
  std::vector<Version> versions;
  // With QUIC on.
  std::shared_ptr<quic::Listener> quic;
  asio::ssl::context tls;
  quic::SelfSigned certificate;
  std::filesystem::path ca_file;
  bool own_ca_file = false;
};

TestRelay::TestRelay(asio::any_io_executor executor, RelayOptions options)
    : shared_(std::make_shared<Shared>(executor, std::move(options))) {
  const auto loopback = asio::ip::make_address("127.0.0.1");
  auto& acceptor = shared_->acceptor;
  const bool secure = shared_->options.quic || shared_->options.tls;
  if (secure) {
    const std::filesystem::path kept = shared_->options.certificate_file;
    auto key_path = kept;
    key_path += ".key";
    auto slurp = [](const std::filesystem::path& path) {
      std::ifstream in(path);
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    if (!kept.empty() && std::filesystem::exists(kept) && std::filesystem::exists(key_path)) {
      shared_->certificate.certificate_pem = slurp(kept);
      shared_->certificate.key_pem = slurp(key_path);
    } else {
      shared_->certificate = quic::make_self_signed();
      if (!kept.empty()) {
        std::ofstream(kept) << shared_->certificate.certificate_pem;
        std::ofstream(key_path) << shared_->certificate.key_pem;
      }
    }
    shared_->ca_file = kept;
    shared_->tls.use_certificate_chain(asio::buffer(shared_->certificate.certificate_pem));
    shared_->tls.use_private_key(asio::buffer(shared_->certificate.key_pem),
                                 asio::ssl::context::pem);
  }
  // The UDP port number must match the TCP one; a free TCP port may have its UDP twin taken.
  for (int attempt = 0;; ++attempt) {
    tcp::endpoint endpoint(loopback, shared_->options.port);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
    port_ = acceptor.local_endpoint().port();
    if (!shared_->options.quic)
      break;
    quic::ConnectionOptions connection;
    connection.alpn = shared_->options.quic_protocols;
    connection.idle_timeout = shared_->options.idle_timeout;
    connection.max_datagram_frame_size = 65535;
    try {
      shared_->quic = quic::Listener::start(
          executor, quic::ListenOptions{.endpoint = asio::ip::udp::endpoint(loopback, port_),
                                        .certificate_pem = shared_->certificate.certificate_pem,
                                        .key_pem = shared_->certificate.key_pem,
                                        .connection = connection});
      break;
    } catch (const Error&) {
      if (shared_->options.port != 0 || attempt >= 20)
        throw;
      acceptor.close();
    }
  }
  if (secure && shared_->ca_file.empty()) {
    shared_->ca_file = std::filesystem::temp_directory_path() /
                       fmt::format("vellora-test-relay-{}-{}.pem", getpid(), port_);
    shared_->own_ca_file = true;
    std::ofstream(shared_->ca_file) << shared_->certificate.certificate_pem;
  }
  if (shared_->options.quic)
    async::spawn(executor, quic_loop(shared_));
  auto& inner = shared_->inner;
  tcp::endpoint inner_endpoint(asio::ip::make_address("127.0.0.1"), 0);
  inner.open(inner_endpoint.protocol());
  inner.bind(inner_endpoint);
  inner.listen();
  async::spawn(executor, accept_loop(shared_));
  async::spawn(executor, inner_loop(shared_));
}

TestRelay::~TestRelay() {
  stop();
}

std::string TestRelay::url(const std::string& path) const {
  const bool secure = shared_->options.quic || shared_->options.tls;
  return fmt::format("{}://127.0.0.1:{}/{}", secure ? "https" : "http", port_, path);
}

std::string TestRelay::ca_file() const {
  return shared_->ca_file.string();
}

std::string TestRelay::certificate_hash() const {
  return quic::hex(shared_->certificate.sha256);
}

void TestRelay::set_udp_blocked(bool blocked) {
  if (shared_->quic)
    shared_->quic->set_blocked(blocked);
}

void TestRelay::set_refuse(bool refuse, unsigned status) {
  shared_->refuse = refuse;
  shared_->refusal_status = status;
}
std::size_t TestRelay::attempts() const {
  return shared_->attempts;
}
std::size_t TestRelay::quic_attempts() const {
  return shared_->quic_attempts;
}
void TestRelay::set_h3_stall(H3Stall stall) {
  shared_->h3_stall = stall;
}
Origin& TestRelay::origin() {
  return shared_->origin;
}
const std::vector<Version>& TestRelay::versions() const {
  return shared_->versions;
}

void TestRelay::drop_all() {
  auto sockets = std::move(shared_->sockets);
  shared_->sockets.clear();
  for (auto& weak : sockets) {
    if (auto s = weak.lock()) {
      boost::system::error_code ec;
      s->shutdown(asio::ip::tcp::socket::shutdown_both, ec);
      s->close(ec);
    }
  }
  auto transports = std::move(shared_->transports);
  shared_->transports.clear();
  for (auto& weak : transports) {
    if (auto t = weak.lock())
      t->close(0, "dropped by the test relay");
  }
}

void TestRelay::set_stall(bool stall) {
  *shared_->stalled = stall;
  set_udp_blocked(stall);
  if (!stall)
    shared_->unstalled->notify();
}

void TestRelay::stop() {
  if (*shared_->stopped)
    return;
  *shared_->stopped = true;
  boost::system::error_code ec;
  shared_->acceptor.close(ec);
  shared_->inner.close(ec);
  if (shared_->quic)
    shared_->quic->close();
  if (shared_->own_ca_file)
    std::filesystem::remove(shared_->ca_file, ec);
  set_stall(false);
  drop_all();
  shared_->origin.close();
}

std::size_t TestRelay::connections() const {
  return static_cast<std::size_t>(std::count_if(shared_->transports.begin(),
                                                shared_->transports.end(),
                                                [](const auto& w) { return !w.expired(); }));
}

async::Task<void> TestRelay::accept_loop(std::shared_ptr<Shared> shared) {
  for (;;) {
    boost::system::error_code ec;
    auto socket =
        co_await shared->acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec || *shared->stopped)
      co_return;
    ++shared->attempts;
    auto inner = std::make_shared<tcp::socket>(shared->executor);
    tcp::endpoint to = shared->inner.local_endpoint(ec);
    if (ec)
      co_return;
    socket.set_option(tcp::no_delay(true), ec);
    if (shared->options.tls) {
      // TLS ends here; the WebSocket side behind it stays clear text.
      auto outer = std::make_shared<TlsStream>(std::move(socket), shared->tls);
      co_await outer->async_handshake(asio::ssl::stream_base::server,
                                      asio::redirect_error(asio::use_awaitable, ec));
      if (ec)
        continue;
      co_await inner->async_connect(to, asio::redirect_error(asio::use_awaitable, ec));
      if (ec)
        continue;
      inner->set_option(tcp::no_delay(true), ec);
      shared->sockets.push_back(std::shared_ptr<tcp::socket>(outer, &outer->next_layer()));
      shared->sockets.push_back(inner);
      async::spawn(shared->executor,
                   pass_on(shared->stalled, shared->unstalled, shared->stopped, outer, inner));
      async::spawn(shared->executor,
                   pass_on(shared->stalled, shared->unstalled, shared->stopped, inner, outer));
      continue;
    }
    auto outer = std::make_shared<tcp::socket>(std::move(socket));
    co_await inner->async_connect(to, asio::redirect_error(asio::use_awaitable, ec));
    if (ec)
      continue;
    inner->set_option(tcp::no_delay(true), ec);
    shared->sockets.push_back(outer);
    shared->sockets.push_back(inner);
    async::spawn(shared->executor,
                 pass_on(shared->stalled, shared->unstalled, shared->stopped, outer, inner));
    async::spawn(shared->executor,
                 pass_on(shared->stalled, shared->unstalled, shared->stopped, inner, outer));
  }
}

async::Task<void> TestRelay::quic_loop(std::shared_ptr<Shared> shared) {
  for (;;) {
    std::shared_ptr<quic::Connection> connection;
    try {
      connection = co_await shared->quic->accept();
    } catch (const std::exception&) {
      co_return;
    }
    if (*shared->stopped)
      co_return;
    ++shared->attempts;
    ++shared->quic_attempts;
    async::spawn(shared->executor, serve_quic(shared, connection));
  }
}

async::Task<void> TestRelay::serve_quic(std::shared_ptr<Shared> shared,
                                        std::shared_ptr<quic::Connection> connection) {
  const bool http3 = connection->protocol() == kHttp3;
  if (http3 && shared->h3_stall != H3Stall::none) {
    co_await stall_h3(connection, shared->h3_stall);
    co_return;
  }
  if (shared->refuse && !http3) {
    connection->close(shared->refusal_status, "refused by the test relay");
    co_return;
  }
  QuicAcceptOptions options;
  if (shared->refuse)
    options.refusal_status = shared->refusal_status;
  TransportPtr carried;
  try {
    carried = co_await accept_over_quic(connection, options);
  } catch (const std::exception&) {
    connection->close(0, "the session request failed");
    co_return;
  }
  if (shared->refuse)
    co_return;
  const std::string protocol =
      http3 ? "quic.h3." + carried->protocol() : "quic." + connection->protocol();
  co_await run_session(shared, carried, protocol);
}

async::Task<void> TestRelay::stall_h3(std::shared_ptr<quic::Connection> connection, H3Stall stall) {
  std::shared_ptr<webtransport::Connection> http3;
  try {
    if (stall != H3Stall::before_settings) {
      // The server side of HTTP/3 sends its SETTINGS and queues the requests it is sent.
      http3 = webtransport::Connection::start(co_await asio::this_coro::executor, connection, true);
    }
    if (stall == H3Stall::inside_answer) {
      auto request = co_await http3->next_request();
      Bytes start = encode_varint(webtransport::frame_type::headers);
      const Bytes announced = encode_varint(60000);
      start.insert(start.end(), announced.begin(), announced.end());
      start.insert(start.end(), {0x00, 0x00, 0xd9, 0x54, 0x01});
      co_await request.stream->write(std::move(start));
    }
  } catch (const std::exception&) {
    // The client gave up already.
  }
  // Held, silent, until the client ends the connection (the keep-alive keeps it up until then).
  co_await connection->closed();
}

async::Task<void> TestRelay::inner_loop(std::shared_ptr<Shared> shared) {
  for (;;) {
    boost::system::error_code ec;
    auto socket =
        co_await shared->inner.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec || *shared->stopped)
      co_return;
    async::spawn(shared->executor, serve(shared, std::move(socket)));
  }
}

async::Task<void> TestRelay::serve(std::shared_ptr<Shared> shared, asio::ip::tcp::socket socket) {
  try {
    transport::AcceptOptions accept{.idle_timeout = shared->options.idle_timeout};
    const bool refuse = shared->refuse;
    if (refuse)
      accept.refusal_status = shared->refusal_status;
    const auto supported = shared->options.protocols;
    accept.choose_protocol =
        [refuse, supported](const std::vector<std::string>& offered) -> std::optional<std::string> {
      if (refuse)
        return std::nullopt;
      for (const auto& want : supported) {
        if (std::find(offered.begin(), offered.end(), want) != offered.end())
          return want;
      }
      return std::nullopt;
    };
    auto accepted = co_await transport::accept_websocket(std::move(socket), std::move(accept));
    if (*shared->stopped)
      co_return;
    if (shared->options.hostile != RelayOptions::Hostile::none) {
      co_await be_hostile(shared, std::move(accepted.channel));
      co_return;
    }
    auto mux = transport::start_carriage(shared->executor, std::move(accepted.channel), true);
    if (!mux)
      co_return;
    co_await run_session(shared, mux, accepted.protocol);
  } catch (const std::exception&) {
    // A refused or broken connection ends here; the relay goes on.
  }
}

async::Task<void> TestRelay::be_hostile(std::shared_ptr<Shared> shared,
                                        std::unique_ptr<transport::MessageChannel> channel) {
  if (shared->options.hostile == RelayOptions::Hostile::long_close) {
    transport::StreamFrame close;
    close.type = transport::FrameType::close;
    close.reason = std::string((1 << 20) - 64, 'r');
    Bytes message = transport::encode_legacy_frame(close);
    co_await channel->send(std::move(message));
    // Read on until the client goes, so that what it sent before does not reset the connection
    // under the reason.
    try {
      for (;;)
        co_await channel->receive();
    } catch (const std::exception&) {
    }
    channel->close();
    co_return;
  }
  // What the client sends is read and dropped, so that its WebSocket stays answered.
  auto* reading = channel.get();
  auto alive = std::make_shared<bool>(true);
  async::spawn(
      shared->executor,
      [](transport::MessageChannel* from, std::shared_ptr<bool> open) -> async::Task<void> {
        try {
          while (*open)
            co_await from->receive();
        } catch (const std::exception&) {
        }
        *open = false;
      }(reading, alive));
  asio::steady_timer timer(shared->executor);
  std::uint64_t next = 0;
  try {
    while (*alive && !*shared->stopped) {
      for (int i = 0; i < 2000; ++i) {
        transport::StreamFrame open;
        open.type = transport::FrameType::stream;
        open.id = transport::stream_id(next++, true, true);
        open.data.push_back(0);
        open.data.push_back(5);
        Bytes message = transport::encode_legacy_frame(open);
        co_await channel->send(std::move(message));
      }
      timer.expires_after(std::chrono::milliseconds(20));
      co_await timer.async_wait(asio::use_awaitable);
    }
  } catch (const std::exception&) {
    // The client left.
  }
  *alive = false;
  channel->close();
  // The reader still holds the channel: give it the time to see the end.
  timer.expires_after(std::chrono::milliseconds(100));
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

async::Task<void> TestRelay::run_session(std::shared_ptr<Shared> shared, TransportPtr mux,
                                         std::string protocol) {
  try {
    shared->transports.push_back(mux);
    SessionOptions options;
    options.publish = shared->origin;
    options.consume = shared->origin;
    options.implementation = "vellora-test-relay";
    std::shared_ptr<Session> session;
    try {
      session = co_await Session::accept(mux, std::move(options));
    } catch (...) {
      mux->close(0, "setup failed");
      throw;
    }
    if (*shared->stopped) {
      session->close("relay stopped");
      co_return;
    }
    shared->versions.push_back(session->version());
    if (shared->options.on_session)
      shared->options.on_session(protocol);
    co_await session->run();
  } catch (const std::exception&) {
    // A broken session ends here; the relay goes on.
  }
}

}  // namespace vellora::relay::testing
