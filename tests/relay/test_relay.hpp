#pragma once
// A loopback relay for tests: accepts WebSocket connections, runs one moq-lite session per
// connection and forwards every announced broadcast to every other session. Faults can be
// injected: drop every connection, refuse new ones, or stall (stop reading and writing).
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/moq/model.hpp"
#include "platform/moq/session.hpp"

namespace vellora::moq::testing {

struct RelayOptions {
  std::uint16_t port = 0;  // 0: any free port
  // Subprotocols the relay accepts, in its own order of preference; a bare carriage
  // ("qmux-00", "webtransport") means the version comes from the SETUP exchange.
  std::vector<std::string> protocols{"qmux-00.moq-lite-04",
                                     "qmux-00.moq-lite-03",
                                     "webtransport.moq-lite-04",
                                     "webtransport.moq-lite-03",
                                     "qmux-00",
                                     "webtransport"};
  std::chrono::milliseconds idle_timeout{15000};
  // Told the subprotocol of every session that completed its set-up.
  std::function<void(const std::string&)> on_session;
};

class TestRelay {
 public:
  TestRelay(asio::any_io_executor executor, RelayOptions options = {});
  ~TestRelay();

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT/" followed by `path`.
  std::string url(const std::string& path = "") const;

  // Closes every open connection at once.
  void drop_all();
  // While set, upgrade requests are answered with `status` (503: busy; 401 or 403: the grant is
  // refused) and the connection closed.
  void set_refuse(bool refuse, unsigned status = 503);
  // While set, open connections neither read nor write.
  void set_stall(bool stall);
  // Stops listening and drops everything; the relay cannot be started again.
  void stop();

  std::size_t connections() const;
  // Connection attempts seen so far (refused ones included).
  std::size_t attempts() const;
  // Versions of the sessions that completed their set-up, in order.
  const std::vector<Version>& versions() const;
  Origin& origin();

 private:
  // Everything the connections use lives here, so they may outlive the relay object.
  struct Shared;
  static async::Task<void> accept_loop(std::shared_ptr<Shared> shared);
  static async::Task<void> inner_loop(std::shared_ptr<Shared> shared);
  static async::Task<void> forward(std::shared_ptr<Shared> shared,
                                   std::shared_ptr<asio::ip::tcp::socket> from,
                                   std::shared_ptr<asio::ip::tcp::socket> to);
  static async::Task<void> serve(std::shared_ptr<Shared> shared, asio::ip::tcp::socket socket);

  std::uint16_t port_ = 0;
  std::shared_ptr<Shared> shared_;
};

}  // namespace vellora::moq::testing
