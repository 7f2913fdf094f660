#include "relay/test_relay.hpp"

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>

#include <boost/asio/write.hpp>

#include "base/error.hpp"
#include "platform/moq/carriage.hpp"
#include "platform/moq/websocket.hpp"

namespace vellora::moq::testing {

struct TestRelay::Shared {
  Shared(asio::any_io_executor ex, RelayOptions opts)
      : executor(ex), options(std::move(opts)), acceptor(ex), inner(ex) {}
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
  std::vector<std::weak_ptr<Transport>> transports;
  std::shared_ptr<bool> stalled = std::make_shared<bool>(false);
  std::shared_ptr<async::Notify> unstalled = std::make_shared<async::Notify>();
  bool stopped = false;
  std::vector<Version> versions;
};

TestRelay::TestRelay(asio::any_io_executor executor, RelayOptions options)
    : shared_(std::make_shared<Shared>(executor, std::move(options))) {
  using asio::ip::tcp;
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), shared_->options.port);
  auto& acceptor = shared_->acceptor;
  acceptor.open(endpoint.protocol());
  acceptor.set_option(tcp::acceptor::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen();
  port_ = acceptor.local_endpoint().port();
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
  return fmt::format("http://127.0.0.1:{}/{}", port_, path);
}

void TestRelay::set_refuse(bool refuse, unsigned status) {
  shared_->refuse = refuse;
  shared_->refusal_status = status;
}
std::size_t TestRelay::attempts() const {
  return shared_->attempts;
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
  if (!stall)
    shared_->unstalled->notify();
}

void TestRelay::stop() {
  if (shared_->stopped)
    return;
  shared_->stopped = true;
  boost::system::error_code ec;
  shared_->acceptor.close(ec);
  shared_->inner.close(ec);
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
  using asio::ip::tcp;
  for (;;) {
    boost::system::error_code ec;
    auto socket =
        co_await shared->acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec || shared->stopped)
      co_return;
    ++shared->attempts;
    auto outer = std::make_shared<tcp::socket>(std::move(socket));
    auto inner = std::make_shared<tcp::socket>(shared->executor);
    tcp::endpoint to = shared->inner.local_endpoint(ec);
    if (ec)
      co_return;
    co_await inner->async_connect(to, asio::redirect_error(asio::use_awaitable, ec));
    if (ec)
      continue;
    inner->set_option(tcp::no_delay(true), ec);
    outer->set_option(tcp::no_delay(true), ec);
    shared->sockets.push_back(outer);
    shared->sockets.push_back(inner);
    async::spawn(shared->executor, forward(shared, outer, inner));
    async::spawn(shared->executor, forward(shared, inner, outer));
  }
}

async::Task<void> TestRelay::forward(std::shared_ptr<Shared> shared,
                                     std::shared_ptr<asio::ip::tcp::socket> from,
                                     std::shared_ptr<asio::ip::tcp::socket> to) {
  std::vector<std::uint8_t> buffer(64 * 1024);
  boost::system::error_code ec;
  for (;;) {
    while (*shared->stalled && !shared->stopped)
      co_await shared->unstalled->wait();
    const std::size_t n = co_await from->async_read_some(
        asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
    if (ec)
      break;
    while (*shared->stalled && !shared->stopped)
      co_await shared->unstalled->wait();
    co_await asio::async_write(*to, asio::buffer(buffer.data(), n),
                               asio::redirect_error(asio::use_awaitable, ec));
    if (ec)
      break;
  }
  from->close(ec);
  to->close(ec);
}

async::Task<void> TestRelay::inner_loop(std::shared_ptr<Shared> shared) {
  for (;;) {
    boost::system::error_code ec;
    auto socket =
        co_await shared->inner.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec || shared->stopped)
      co_return;
    async::spawn(shared->executor, serve(shared, std::move(socket)));
  }
}

async::Task<void> TestRelay::serve(std::shared_ptr<Shared> shared, asio::ip::tcp::socket socket) {
  try {
    AcceptOptions accept{.idle_timeout = shared->options.idle_timeout};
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
    auto accepted = co_await accept_websocket(std::move(socket), std::move(accept));
    if (shared->stopped)
      co_return;
    auto mux = start_carriage(shared->executor, std::move(accepted.channel), true);
    if (!mux)
      co_return;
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
    if (shared->stopped) {
      session->close("relay stopped");
      co_return;
    }
    shared->versions.push_back(session->version());
    if (shared->options.on_session)
      shared->options.on_session(accepted.protocol);
    co_await session->run();
  } catch (const std::exception&) {
    // A refused or broken connection ends here; the relay goes on.
  }
}

}  // namespace vellora::moq::testing
