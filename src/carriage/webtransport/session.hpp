#pragma once
// A WebTransport session over HTTP/3 (the draft that browsers speak): the extended CONNECT from
// the client, the server's answer, and the session's streams, which carry the application
// protocol agreed in the exchange. The session is a transport::Transport itself, so the relay
// protocol runs over it as over any other carriage.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/task_group.hpp"
#include "base/async/time.hpp"
#include "base/error.hpp"
#include "carriage/transport/transport.hpp"
#include "carriage/webtransport/capsule.hpp"
#include "carriage/webtransport/connection.hpp"
#include "carriage/webtransport/request.hpp"

namespace vellora::webtransport {

// The server answered the CONNECT with a status other than 2xx.
class ConnectRefused : public Error {
 public:
  ConnectRefused(unsigned status, std::string message)
      : Error(std::move(message)), status_(status) {}
  unsigned status() const { return status_; }

 private:
  unsigned status_;
};

struct ClientOptions {
  std::string authority;  // host[:port]
  std::string path;       // path and query
  // Application protocols offered, in order of preference.
  std::vector<std::string> protocols;
  // Times the wait for the peer after a close; tests pass a manual clock.
  async::Clock* clock = &async::monotonic_clock();
};

// How a server answers a CONNECT: a status (2xx accepts) and the protocol it chose.
struct Answer {
  unsigned status = 200;
  std::optional<std::string> protocol;
};

struct ServerOptions {
  // Unset: every request is accepted with the first offered protocol.
  std::function<Answer(const ConnectRequest&)> answer;
  // Times the wait for the peer after a close; tests pass a manual clock.
  async::Clock* clock = &async::monotonic_clock();
};

// Waits this long for the peer to finish the CONNECT stream after a close, before ending the
// QUIC connection under it.
inline constexpr std::chrono::milliseconds kCloseLinger{500};

class Session : public transport::Transport, public std::enable_shared_from_this<Session> {
 public:
  // Waits for the server's SETTINGS, sends the CONNECT and reads the answer. Fails with
  // ConnectRefused on a status other than 2xx, or with the reason the connection ended.
  static async::Task<std::shared_ptr<Session>> connect(TransportPtr quic, ClientOptions options);
  // Waits for a WebTransport CONNECT and answers it. Other requests are answered 404 meanwhile,
  // and refused ones leave the connection open for the next request.
  static async::Task<std::shared_ptr<Session>> accept(TransportPtr quic, ServerOptions options);
  ~Session() override;

  async::Task<StreamPtr> open_bidi() override;
  async::Task<StreamPtr> open_uni() override;
  async::Task<StreamPtr> accept() override;
  std::string protocol() const override { return protocol_.value_or(""); }
  transport::TransportStats stats() const override { return connection_->quic()->stats(); }
  void close(std::uint64_t code, const std::string& reason) override;
  async::Task<std::string> closed() override;

  std::uint64_t id() const { return id_; }
  // The request as the server received it (the client's own on the client side).
  const ConnectRequest& request() const { return request_; }
  // The code and reason the peer closed the session with, once it did.
  const std::optional<CloseSession>& peer_close() const { return peer_close_; }

 private:
  Session(asio::any_io_executor executor, async::Clock* clock,
          std::shared_ptr<Connection> connection, StreamPtr connect, ConnectRequest request,
          std::optional<std::string> protocol);
  // Starts the tasks that read the peer's side of the CONNECT stream and watch the connection.
  static void start(const std::shared_ptr<Session>& session, FrameStream frames);
  // These two use the session without holding it: a session its users drop goes, and its group
  // cancels them.
  static async::Task<void> read_connect_stream(std::weak_ptr<Session> weak, FrameStream frames);
  static async::Task<void> watch_connection(std::weak_ptr<Session> weak, TransportPtr quic);
  static async::Task<void> linger_and_close(std::shared_ptr<Session> self, Bytes capsule);
  void end(const std::string& why);
  // A stream for this session; one for another session is refused.
  StreamPtr wrap(PeerStream peer);

  async::Clock* clock_ = &async::monotonic_clock();
  std::shared_ptr<Connection> connection_;
  StreamPtr connect_;
  std::uint64_t id_;
  ConnectRequest request_;
  std::optional<std::string> protocol_;
  std::optional<CloseSession> peer_close_;
  bool closed_ = false;
  bool connect_finished_ = false;  // the peer finished the CONNECT stream
  std::string close_reason_;
  async::Notify changed_;
  // The tasks reading the CONNECT stream, watching the connection and lingering after a close.
  // Each waits on the QUIC connection, whose end fails their waits once what it had received is
  // read, so none outlives the connection; only the linger holds the session, for its goodbye.
  async::TaskGroup tasks_;
};

}  // namespace vellora::webtransport
