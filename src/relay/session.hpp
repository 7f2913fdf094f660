#pragma once
// One moq-lite session over an established transport: publishes the broadcasts of one origin to
// the peer and brings the peer's announced broadcasts into another. Both ends of a session can
// publish and subscribe; the client and the test relay use the same engine.
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "base/async/task_group.hpp"
#include "base/async/time.hpp"
#include "relay/messages.hpp"
#include "relay/model.hpp"
#include "relay/streams.hpp"

namespace vellora::relay {

struct SessionOptions {
  // Broadcasts of this origin are announced to the peer and served to its subscribers.
  std::optional<Origin> publish;
  // Broadcasts the peer announces under `consume_prefix` appear here.
  std::optional<Origin> consume;
  std::string consume_prefix;
  // Text of the SETUP implementation parameter.
  std::string implementation = "vellora";
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  // Client side: runs the SETUP exchange when the transport fixed no version.
  static async::Task<std::shared_ptr<Session>> connect(TransportPtr transport,
                                                       SessionOptions options);
  // Server side: answers the client's SETUP when the transport fixed no version.
  static async::Task<std::shared_ptr<Session>> accept(TransportPtr transport,
                                                      SessionOptions options);
  ~Session();

  // Runs until the connection ends and answers why. Broadcasts brought in by this session are
  // withdrawn from the consume origin, and every task the session started has ended, before it
  // returns (also when the run itself is cancelled: the connection is closed first). `clock`
  // times the answers to the peer's probes; tests pass a manual clock.
  async::Task<std::string> run(async::Clock& clock = async::monotonic_clock());
  void close(const std::string& reason);

  Version version() const { return version_; }
  TransportStats stats() const { return transport_->stats(); }
  const TransportPtr& transport() const { return transport_; }
  // How many of the session's own tasks have not ended yet; none once run() has returned.
  std::size_t running_tasks() const { return children_ ? children_->running() : 0; }

 private:
  Session(TransportPtr transport, SessionOptions options, Version version, bool server);
  void spawn(async::Task<void> task);
  async::Task<void> accept_loop();
  async::Task<void> handle_bidi(StreamPtr stream);
  async::Task<void> handle_uni(StreamPtr stream);
  async::Task<void> serve_announce(StreamPtr stream, std::shared_ptr<struct PeerWatch> watch);
  async::Task<void> serve_subscribe(StreamPtr stream, std::shared_ptr<struct PeerWatch> watch);
  async::Task<void> serve_group(std::uint64_t subscribe_id, std::shared_ptr<struct PeerWatch> watch,
                                GroupConsumer group);
  async::Task<void> answer_probe(StreamPtr stream, std::shared_ptr<struct PeerWatch> watch);
  // Returns once the session has closed or the peer has ended its side of `watch`'s stream.
  async::Task<void> ended(std::shared_ptr<struct PeerWatch> watch);
  async::Task<void> follow_announces();
  async::Task<void> receive_group(StreamPtr stream, class StreamReader& reader);
  async::Task<void> keep_session_stream();
  void on_announce(const std::string& suffix, bool active);
  std::shared_ptr<TrackState> request_track(const std::string& path,
                                            const std::weak_ptr<BroadcastState>& broadcast,
                                            const std::string& track);
  async::Task<void> run_subscription(std::string path, std::weak_ptr<BroadcastState> broadcast,
                                     std::shared_ptr<TrackState> track, std::uint64_t id);
  void withdraw_all(const std::string& why);

  TransportPtr transport_;
  SessionOptions options_;
  Version version_;
  bool server_;
  asio::any_io_executor executor_;
  async::Clock* clock_ = &async::monotonic_clock();
  StreamPtr session_stream_;
  bool closed_ = false;
  std::string close_reason_;
  async::Notify closing_;
  // The tasks serving the connection's streams; they use the session without holding it, so
  // run() ends them all before it returns.
  std::optional<async::TaskGroup> children_;
  // Broadcasts the peer announced, by full path.
  std::map<std::string, std::shared_ptr<BroadcastState>> remote_;
  // Our subscriptions to the peer, by id.
  std::map<std::uint64_t, std::shared_ptr<TrackState>> subscriptions_;
  std::uint64_t next_subscribe_id_ = 0;
};

}  // namespace vellora::relay
