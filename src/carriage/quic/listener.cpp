/*
 * Takes QUIC clients on one UDP socket and hands each finished connection to whoever waits in
 * accept(). The read loop passes every datagram to on_datagram(), which routes it by the sender's
 * address and port, or tries to start a connection when that address is new. A new connection
 * enters the map at once, but reaches the ready queue only after its handshake. Closing the
 * listener ends the connections still in the map, accepted ones included.
 */
#include "carriage/quic/listener.hpp"

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"

namespace vellora::quic {

Listener::Listener(asio::any_io_executor executor, ListenOptions options)
    : executor_(executor), options_(std::move(options)), tasks_(executor) {}

std::shared_ptr<Listener> Listener::start(asio::any_io_executor executor, ListenOptions options) {
  std::shared_ptr<Listener> self(new Listener(executor, std::move(options)));
  self->credentials_ = Credentials::server(self->options_.certificate_pem, self->options_.key_pem);
  auto socket = std::make_shared<udp::socket>(executor, self->options_.endpoint.protocol());
  boost::system::error_code ec;
  socket->bind(self->options_.endpoint, ec);
  if (ec)
    throw Error(fmt::format("couldn't listen for QUIC: {}", ec.message()));
  socket->non_blocking(true);
  socket->set_option(asio::socket_base::receive_buffer_size(4 * 1024 * 1024), ec);
  socket->set_option(asio::socket_base::send_buffer_size(4 * 1024 * 1024), ec);
  // Read after the bind, so that asking for port 0 yields the port the system picked.
  self->port_ = socket->local_endpoint().port();
  self->socket_ = std::move(socket);
  self->tasks_.spawn(read_loop(self, self->socket_));
  return self;
}

Listener::~Listener() {
  close();
}

// The listener is held only while a batch is handled, not during the wait, so this loop doesn't
// keep a dropped listener alive.
async::Task<void> Listener::read_loop(std::weak_ptr<Listener> weak,
                                      std::shared_ptr<udp::socket> socket) {
  std::vector<std::uint8_t> buffer(65536);
  udp::endpoint from;
  for (;;) {
    boost::system::error_code ec;
    std::size_t n = co_await socket->async_receive_from(
        asio::buffer(buffer), from, asio::redirect_error(asio::use_awaitable, ec));
    auto self = weak.lock();
    if (!self || self->closed_)
      co_return;
    // An earlier send to a client that has gone can surface here; the socket still serves the
    // others.
    if (ec == asio::error::connection_refused)
      continue;
    if (ec) {
      // Nothing arrives any more: say so rather than fall silent.
      log::warn(log_targets::kRelay, "the QUIC listener's socket failed",
                {{"error", ec.message()}});
      co_return;
    }
    self->on_datagram(from, std::span<const std::uint8_t>(buffer.data(), n));
    // Takes what is already queued without suspending; the non-blocking socket ends the loop with
    // an error once it is empty. At most 65 datagrams are handled per wake-up, then other work on
    // the executor gets a turn.
    for (int i = 0; i < 64 && !self->closed_; ++i) {
      n = socket->receive_from(asio::buffer(buffer), from, 0, ec);
      if (ec)
        break;
      self->on_datagram(from, std::span<const std::uint8_t>(buffer.data(), n));
    }
  }
}

void Listener::on_datagram(const udp::endpoint& from, std::span<const std::uint8_t> packet) {
  if (blocked_)
    return;
  auto it = connections_.find(from);
  if (it != connections_.end()) {
    // A copy, because receive() may end the connection, whose callback erases this map entry.
    auto connection = it->second;
    connection->receive(packet);
    return;
  }
  auto socket = socket_;
  auto send = [socket, from](std::span<const std::uint8_t> out) {
    boost::system::error_code ignored;
    socket->send_to(asio::buffer(out.data(), out.size()), from, 0, ignored);
  };
  std::shared_ptr<Connection> connection;
  try {
    connection = Connection::server(executor_, socket_->local_endpoint(), from, packet,
                                    credentials_, options_.connection, send);
  } catch (const std::exception& e) {
    log::debug(log_targets::kRelay, "a QUIC client's first packet was turned away",
               {{"error", error_text(e)}});
    return;
  }
  if (!connection || connection->is_closed())
    return;
  connections_[from] = connection;
  // Held weakly, since the map owns the connection and a strong pointer back would form a cycle.
  connection->on_closed([weak = weak_from_this(), from] {
    if (auto self = weak.lock())
      self->connections_.erase(from);
  });
  tasks_.spawn(await_handshake(weak_from_this(), connection));
}

async::Task<void> Listener::await_handshake(std::weak_ptr<Listener> listener,
                                            std::shared_ptr<Connection> connection) {
  try {
    co_await connection->established();
  } catch (const std::exception& e) {
    // Ended by the listener's own close or end, the handshake's failure is no news.
    if (auto self = listener.lock(); self && !self->closed_) {
      log::warn(log_targets::kRelay, "a QUIC client's handshake did not complete",
                {{"error", error_text(e)}});
    }
    co_return;
  }
  if (auto self = listener.lock(); self && !self->closed_) {
    self->ready_.post(connection);
  } else {
    connection->close(0, "the server is shutting down");
  }
}

async::Task<std::shared_ptr<Connection>> Listener::accept() {
  auto keep = shared_from_this();
  for (;;) {
    auto connection = co_await ready_.next();
    if (!connection)
      throw Error("the listener is closed");
    // A connection may have ended while it waited in the queue; skip it and wait for the next.
    if (!(*connection)->is_closed())
      co_return std::move(*connection);
  }
}

void Listener::close() {
  if (closed_)
    return;
  closed_ = true;
  // Moved out first, since closing a connection can run the callback that erases from connections_
  // and would upset the loop.
  auto connections = std::move(connections_);
  connections_.clear();
  for (auto& [from, connection] : connections)
    connection->close(0, "the server is shutting down");
  // Connections nobody accepted yet were ended above; accept() answers none of them.
  ready_.close();
  while (ready_.try_next()) {
  }
  boost::system::error_code ec;
  // Closed last, so the connections can still send their closing packets through it. It is null
  // when start() threw before storing it.
  if (socket_)
    socket_->close(ec);
}

}  // namespace vellora::quic
