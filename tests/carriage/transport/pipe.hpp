/*
 * Joins two message channels through one shared in-memory state, so that two transports, or a
 * transport and a scripted peer, can talk without a network. A send puts the message into the
 * other side's queue and notifies it; a receive takes from its own side's queue and waits while
 * that is empty. Closing either end closes both directions. Nothing here locks, so both ends must
 * run on one thread. The pair helpers build a client on side 0 and a server on side 1.
 */
#pragma once
// Two message channels joined in memory, for session tests without sockets.
#include <deque>
#include <memory>

#include "base/error.hpp"
#include "carriage/transport/mux.hpp"
#include "carriage/transport/qmux.hpp"

namespace vellora::transport::testing {

struct PipeState {
  // Indexed by the receiving side: queue[0] holds what side 0 has yet to read, so side 1 writes
  // there.
  std::deque<Bytes> queue[2];
  async::Notify changed[2];
  bool closed = false;
};

class PipeChannel : public MessageChannel {
 public:
  PipeChannel(std::shared_ptr<PipeState> state, int side, std::string protocol)
      : state_(std::move(state)), side_(side), protocol_(std::move(protocol)) {}
  // Dropping one end closes the pipe, so the other end's pending receive fails instead of waiting
  // for good.
  ~PipeChannel() override { close(); }
  async::Task<Bytes> receive() override {
    auto& q = state_->queue[side_];
    // A closed pipe still hands out what was queued before the close; only an empty one throws.
    // That lets a final close frame reach the peer.
    while (q.empty() && !state_->closed)
      co_await state_->changed[side_].wait();
    if (q.empty())
      throw Error("pipe closed");
    Bytes m = std::move(q.front());
    q.pop_front();
    co_return m;
  }
  async::Task<void> send(Bytes message) override {
    if (state_->closed)
      throw Error("pipe closed");
    state_->queue[1 - side_].push_back(std::move(message));
    state_->changed[1 - side_].notify();
    co_return;
  }
  void close() override {
    if (state_->closed)
      return;
    // Set before the notifications, so that a woken receiver finds the flag up and leaves its
    // loop.
    state_->closed = true;
    state_->changed[0].notify();
    state_->changed[1].notify();
  }
  std::string protocol() const override { return protocol_; }
  TransportStats stats() const override { return {}; }

 private:
  std::shared_ptr<PipeState> state_;
  int side_;
  std::string protocol_;
};

// A client and a server transport joined by a pipe, both speaking `protocol`.
inline std::pair<std::shared_ptr<Mux>, std::shared_ptr<Mux>> mux_pair(
    asio::any_io_executor executor, const std::string& protocol) {
  auto state = std::make_shared<PipeState>();
  auto client = Mux::start(executor, std::make_unique<PipeChannel>(state, 0, protocol),
                           MuxOptions{.server = false, .protocol = protocol});
  auto server = Mux::start(executor, std::make_unique<PipeChannel>(state, 1, protocol),
                           MuxOptions{.server = true, .protocol = protocol});
  return {client, server};
}

// The same over the QMux carriage.
inline std::pair<std::shared_ptr<Qmux>, std::shared_ptr<Qmux>> qmux_pair(
    asio::any_io_executor executor, const std::string& protocol) {
  auto state = std::make_shared<PipeState>();
  auto client = Qmux::start(executor, std::make_unique<PipeChannel>(state, 0, protocol),
                            QmuxOptions{.server = false, .protocol = protocol});
  auto server = Qmux::start(executor, std::make_unique<PipeChannel>(state, 1, protocol),
                            QmuxOptions{.server = true, .protocol = protocol});
  return {client, server};
}

// A client and a server transport over `carriage` ("webtransport" or "qmux-00").
inline std::pair<TransportPtr, TransportPtr> transport_pair(asio::any_io_executor executor,
                                                            const std::string& carriage,
                                                            const std::string& protocol) {
  // Every name other than "qmux-00" gets the legacy framing, a misspelt one too.
  if (carriage == "qmux-00")
    return qmux_pair(std::move(executor), protocol);
  return mux_pair(std::move(executor), protocol);
}

}  // namespace vellora::transport::testing
