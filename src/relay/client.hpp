#pragma once
// The relay client: keeps one session with the relay alive for as long as it runs, reconnecting
// with back-off, publishing one origin and consuming the relay's announcements into another.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/async/task_group.hpp"
#include "base/async/time.hpp"
#include "base/async/watched.hpp"
#include "relay/model.hpp"
#include "relay/relay_url.hpp"
#include "relay/session.hpp"
#include "relay/streams.hpp"

namespace vellora::relay {

struct ClientConfig {
  // Waits after a lost or failed connection: start at `backoff_initial`, double after every
  // failed attempt up to `backoff_max`; each wait is drawn between half and all of it.
  std::chrono::milliseconds backoff_initial{1000};
  std::chrono::milliseconds backoff_max{5000};
  // How long to go on trying without a connection; zero means without limit.
  std::chrono::milliseconds reconnect_timeout{30000};
  // Subprotocols offered on the WebSocket, in order of preference: QMux before the legacy
  // framing. A bare carriage leaves the version to the SETUP exchange.
  std::vector<std::string> protocols{
      "qmux-00.moq-lite-04",      "qmux-00.moq-lite-03",      "qmux-00",
      "webtransport.moq-lite-04", "webtransport.moq-lite-03", "webtransport"};
  // Application protocols offered over QUIC, in order of preference. An https:// relay is tried
  // over QUIC first; empty leaves QUIC out.
  // "h3" runs the session inside WebTransport over HTTP/3.
  std::vector<std::string> quic_protocols{"moq-lite-04", "moq-lite-03", "h3"};
  // How long QUIC has to itself before the WebSocket starts too; whichever is up first is kept.
  std::chrono::milliseconds websocket_head_start{200};
  // Announcements of the relay under this prefix reach the consume origin.
  std::string consume_prefix;
  // Extra trust anchors for the relay's certificate (PEM); tests only.
  std::string ca_file;
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds idle_timeout{15000};
  // How often the transport figures are sampled for the bandwidth estimate.
  std::chrono::milliseconds estimate_interval{1000};
  // A number in [0, 1) for the back-off jitter; tests pin it.
  std::function<double()> random;
  // Times the back-off, the reconnect limit, the head start, the set-up limits kept here, the
  // bandwidth samples and the session's answers to probes; tests pass a manual clock.
  async::Clock* clock = &async::monotonic_clock();
};

// The waits between connection attempts.
class Backoff {
 public:
  Backoff(std::chrono::milliseconds initial, std::chrono::milliseconds max,
          std::function<double()> random);
  // The wait before the next attempt; the back-off doubles afterwards.
  std::chrono::milliseconds next();
  // After a successful connection the back-off starts again from the initial value.
  void reset() { current_ = initial_; }
  std::chrono::milliseconds current() const { return current_; }

 private:
  std::chrono::milliseconds initial_;
  std::chrono::milliseconds max_;
  std::chrono::milliseconds current_;
  std::function<double()> random_;
};

// Why the client has no connection while it keeps trying: the last attempt's error and when the
// next attempt starts.
struct ConnectionTrouble {
  std::string error;
  async::TimePoint next_try{};
  bool operator==(const ConnectionTrouble&) const = default;
};

class Client {
 public:
  // Checks the URL (clear text only for loopback hosts) and starts connecting in the background.
  // Fails at once, without contacting anything, for a URL it will not use.
  static std::shared_ptr<Client> start(asio::any_io_executor executor, const std::string& url,
                                       ClientConfig config, Origin publish, Origin consume);
  ~Client();

  // Connected or not; readers wake only on a change.
  async::Watched<bool>& connected() { return connected_; }
  // Set while a failed connection waits for its next attempt; none while connected or before
  // the first attempt ended.
  async::Watched<std::optional<ConnectionTrouble>>& trouble() { return trouble_; }
  // The connection's bandwidth estimate in bits per second; absent while unknown.
  async::Watched<std::optional<std::uint64_t>>& bandwidth() { return bandwidth_; }
  // The current connection's figures; nullopt while there is no connection.
  std::optional<TransportStats> stats() const;
  // Completes when the client stops reconnecting (time-out or close); answers the last connection
  // error, or "reconnect stopped".
  async::Task<std::string> ended();
  bool has_ended() const { return ended_; }
  // The version of the current session, if any.
  std::optional<Version> version() const;
  // Stops for good: the current connection is closed and nothing is retried.
  void close();
  // How many of the client's own tasks have not ended yet; none once ended() has completed.
  std::size_t running_tasks() const { return tasks_.running(); }

 private:
  Client(asio::any_io_executor executor, std::string url, ClientConfig config, Origin publish,
         Origin consume);
  async::Task<void> run();
  async::Task<std::shared_ptr<Session>> connect_once();
  async::Task<TransportPtr> dial_carriage(const RelayUrl& url);
  async::Task<void> sample_estimate(std::shared_ptr<Session> session);
  // The reconnect loop failed: the client ends with that error, logged and answered by ended().
  void fail(const std::exception_ptr& error);

  asio::any_io_executor executor_;
  std::string url_;
  std::string shown_;
  ClientConfig config_;
  Origin publish_;
  Origin consume_;
  async::Watched<bool> connected_{false};
  async::Watched<std::optional<ConnectionTrouble>> trouble_{std::nullopt};
  async::Watched<std::optional<std::uint64_t>> bandwidth_{std::nullopt};
  std::shared_ptr<Session> session_;
  std::optional<std::string> last_error_;
  bool stopping_ = false;
  bool ended_ = false;
  async::Notify ended_changed_;
  // Cuts the wait before the next attempt short.
  async::Notify stop_;
  // The reconnect loop. A close lets it wind down on its own, so that the connection ends with
  // the client's own reason.
  async::TaskGroup tasks_;
};

}  // namespace vellora::relay
