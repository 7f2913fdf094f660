#pragma once
// The server role: one UDP socket, one QUIC connection per client address. Used by the test
// relay; the program itself only dials.
#include <boost/asio/ip/udp.hpp>
#include <map>
#include <memory>
#include <string>

#include "base/async/inbox.hpp"
#include "base/async/task_group.hpp"
#include "carriage/quic/connection.hpp"

namespace vellora::quic {

struct ListenOptions {
  udp::endpoint endpoint;
  std::string certificate_pem;
  std::string key_pem;
  // Application protocols accepted, in this side's order of preference, and the rest.
  ConnectionOptions connection;
};

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  // Binds the socket; throws when the address is taken.
  static std::shared_ptr<Listener> start(asio::any_io_executor executor, ListenOptions options);
  ~Listener();

  std::uint16_t port() const { return port_; }
  // The next connection whose handshake completed. Throws once the listener is closed.
  async::Task<std::shared_ptr<Connection>> accept();
  // While set, every datagram that arrives is dropped, as by a firewall.
  void set_blocked(bool blocked) { blocked_ = blocked; }
  // Stops listening and ends every connection.
  void close();

 private:
  Listener(asio::any_io_executor executor, ListenOptions options);
  // The listener's own tasks use it without holding it: a listener its users drop goes, and its
  // group cancels them.
  static async::Task<void> read_loop(std::weak_ptr<Listener> weak,
                                     std::shared_ptr<udp::socket> socket);
  static async::Task<void> await_handshake(std::weak_ptr<Listener> listener,
                                           std::shared_ptr<Connection> connection);
  void on_datagram(const udp::endpoint& from, std::span<const std::uint8_t> packet);

  asio::any_io_executor executor_;
  ListenOptions options_;
  std::shared_ptr<udp::socket> socket_;
  std::shared_ptr<Credentials> credentials_;
  std::uint16_t port_ = 0;
  std::map<udp::endpoint, std::shared_ptr<Connection>> connections_;
  // Connections whose handshake completed, until accepted; closed with the listener.
  async::Inbox<std::shared_ptr<Connection>> ready_;
  bool blocked_ = false;
  bool closed_ = false;
  // The socket's reader and the handshakes under way. Last, so that they are cancelled before
  // anything they use goes.
  async::TaskGroup tasks_;
};

}  // namespace vellora::quic
