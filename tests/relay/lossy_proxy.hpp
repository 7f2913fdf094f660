/*
 * Coroutines on the given executor do the forwarding and share one State, which lives until the
 * last of them lets go of it. front_loop takes the clients' datagrams and opens a socket towards
 * the relay for each client endpoint, and a back_loop per such socket carries the answers back;
 * both directions go through pass, which decides each datagram's fate. accept_loop pairs each TCP
 * client with a connection to the relay and runs one splice per direction. State has no lock, so
 * the setter, the counters and the destructor belong on the thread that runs the executor.
 */
#pragma once
// A proxy in front of the test relay on one port number: TCP passes untouched, UDP datagrams
// are dropped at random, held back so that later ones overtake them, or all dropped (a
// firewall). Without TCP the port refuses connections, as a relay that speaks only QUIC.
#include <fmt/format.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "carriage/transport/notify.hpp"

namespace vellora::relay::testing {

namespace asio = boost::asio;

struct ProxyOptions {
  std::uint16_t target_port = 0;
  double drop = 0;     // the share of datagrams lost, each way
  // Drawn only for datagrams that were not dropped: with drop 0.2 and reorder 0.5, about 0.4 of
  // all datagrams are delayed.
  double reorder = 0;  // the share held back for a few milliseconds
  bool tcp = true;
  unsigned seed = 1;
};

class LossyProxy {
 public:
  LossyProxy(asio::any_io_executor executor, ProxyOptions options)
      : state_(std::make_shared<State>(executor, options)) {
    const auto loopback = asio::ip::make_address("127.0.0.1");
    // The system picks a free TCP port, and UDP must then get the same number. If another socket
    // holds it, both are closed and a new port is tried; the 22nd failure throws.
    for (int attempt = 0;; ++attempt) {
      boost::system::error_code ec;
      state_->acceptor.open(asio::ip::tcp::v4());
      state_->acceptor.bind(asio::ip::tcp::endpoint(loopback, 0));
      port_ = state_->acceptor.local_endpoint().port();
      state_->front.open(asio::ip::udp::v4());
      state_->front.bind(asio::ip::udp::endpoint(loopback, port_), ec);
      if (!ec)
        break;
      state_->front.close();
      state_->acceptor.close();
      if (attempt > 20)
        throw std::runtime_error("no port free for the proxy");
    }
    if (options.tcp) {
      state_->acceptor.listen();
      async::spawn(executor, accept_loop(state_));
    } else {
      // The acceptor was needed only to find the number; closed, it leaves the port refusing TCP.
      state_->acceptor.close();
    }
    async::spawn(executor, front_loop(state_));
  }
  ~LossyProxy() {
    boost::system::error_code ec;
    // Set before the sockets close, because a datagram waiting in later is not cancelled by
    // closing them: it checks this flag when its timer ends.
    state_->stopped = true;
    state_->acceptor.close(ec);
    state_->front.close(ec);
    for (auto& [from, back] : state_->backs)
      back->close(ec);
    for (auto& weak : state_->streams) {
      if (auto s = weak.lock())
        s->close(ec);
    }
  }

  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path = "") const {
    return fmt::format("https://127.0.0.1:{}/{}", port_, path);
  }
  // Drops every datagram either way while set.
  void set_drop_all(bool drop) { state_->drop_all = drop; }
  std::size_t dropped() const { return state_->dropped; }
  std::size_t forwarded() const { return state_->forwarded; }

 private:
  using udp = asio::ip::udp;
  using tcp = asio::ip::tcp;
  struct State {
    State(asio::any_io_executor ex, ProxyOptions opts)
        : executor(ex), options(opts), acceptor(ex), front(ex), random(opts.seed) {}
    asio::any_io_executor executor;
    ProxyOptions options;
    tcp::acceptor acceptor;
    udp::socket front;
    // One socket per client endpoint, so the relay sees each client as a separate peer and an
    // answer can be traced to its client.
    std::map<udp::endpoint, std::shared_ptr<udp::socket>> backs;
    // Weak, so that the splices alone keep a connection's sockets alive.
    std::vector<std::weak_ptr<tcp::socket>> streams;
    std::mt19937 random;
    bool drop_all = false;
    bool stopped = false;
    std::size_t dropped = 0;
    std::size_t forwarded = 0;
  };

  // Sends one datagram on, or drops it, or sends it a little later.
  template <typename Send>
  static void pass(const std::shared_ptr<State>& state, std::vector<std::uint8_t> packet,
                   Send send) {
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    // Draws lie in [0, 1), so a share of 0 never drops and 1 always does. With drop_all set, no
    // number is drawn.
    if (state->drop_all || chance(state->random) < state->options.drop) {
      ++state->dropped;
      return;
    }
    // Counts a delayed datagram at once, before it is sent.
    ++state->forwarded;
    if (chance(state->random) < state->options.reorder) {
      async::spawn(state->executor, later(state, std::move(packet), send));
      return;
    }
    send(packet);
  }
  template <typename Send>
  static async::Task<void> later(std::shared_ptr<State> state, std::vector<std::uint8_t> packet,
                                 Send send) {
    // Whatever passes undelayed in these 3 ms overtakes this datagram.
    asio::steady_timer timer(state->executor, std::chrono::milliseconds(3));
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (!state->stopped)
      send(packet);
  }

  static async::Task<void> front_loop(std::shared_ptr<State> state) {
    std::vector<std::uint8_t> buffer(65536);
    udp::endpoint from;
    for (;;) {
      boost::system::error_code ec;
      const std::size_t n = co_await state->front.async_receive_from(
          asio::buffer(buffer), from, asio::redirect_error(asio::use_awaitable, ec));
      if (state->stopped || (ec && ec != asio::error::connection_refused))
        co_return;
      if (ec)
        continue;
      auto& back = state->backs[from];
      if (!back) {
        back = std::make_shared<udp::socket>(state->executor, udp::v4());
        back->connect(
            udp::endpoint(asio::ip::make_address("127.0.0.1"), state->options.target_port), ec);
        // The endpoint is copied into the coroutine, since the next receive overwrites it here.
        async::spawn(state->executor, back_loop(state, back, from));
      }
      // The bytes are copied because the buffer is reused by the next receive while a delayed
      // datagram may still wait.
      pass(state, std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + n),
           [back](const std::vector<std::uint8_t>& p) {
             boost::system::error_code ignored;
             back->send(asio::buffer(p), 0, ignored);
           });
    }
  }

  static async::Task<void> back_loop(std::shared_ptr<State> state,
                                     std::shared_ptr<udp::socket> back, udp::endpoint client) {
    std::vector<std::uint8_t> buffer(65536);
    for (;;) {
      boost::system::error_code ec;
      const std::size_t n = co_await back->async_receive(
          asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
      // A refused send can surface as an error on a later receive; the loop carries on, so a relay
      // that is not up yet or restarts does not end the path.
      if (state->stopped || (ec && ec != asio::error::connection_refused))
        co_return;
      if (ec)
        continue;
      pass(state, std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + n),
           [state, client](const std::vector<std::uint8_t>& p) {
             boost::system::error_code ignored;
             // Sent from the front socket, so the client gets its answer from the address it wrote
             // to.
             state->front.send_to(asio::buffer(p), client, 0, ignored);
           });
    }
  }

  static async::Task<void> accept_loop(std::shared_ptr<State> state) {
    for (;;) {
      boost::system::error_code ec;
      auto socket =
          co_await state->acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec || state->stopped)
        co_return;
      auto client = std::make_shared<tcp::socket>(std::move(socket));
      auto relay = std::make_shared<tcp::socket>(state->executor);
      co_await relay->async_connect(
          tcp::endpoint(asio::ip::make_address("127.0.0.1"), state->options.target_port),
          asio::redirect_error(asio::use_awaitable, ec));
      // With no relay listening, the client's socket is released here, which closes its
      // connection.
      if (ec)
        continue;
      state->streams.push_back(client);
      state->streams.push_back(relay);
      async::spawn(state->executor, splice(client, relay));
      async::spawn(state->executor, splice(relay, client));
    }
  }

  static async::Task<void> splice(std::shared_ptr<tcp::socket> from,
                                  std::shared_ptr<tcp::socket> to) {
    std::vector<std::uint8_t> buffer(64 * 1024);
    boost::system::error_code ec;
    for (;;) {
      const std::size_t n = co_await from->async_read_some(
          asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
      if (ec)
        break;
      co_await asio::async_write(*to, asio::buffer(buffer.data(), n),
                                 asio::redirect_error(asio::use_awaitable, ec));
      if (ec)
        break;
    }
    // The end of either direction closes both sockets, which also ends the opposite splice.
    from->close(ec);
    to->close(ec);
  }

  std::shared_ptr<State> state_;
  std::uint16_t port_ = 0;
};

}  // namespace vellora::relay::testing
