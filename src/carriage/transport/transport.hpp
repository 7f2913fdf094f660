#pragma once
// The seam between the session protocol and whatever carries its streams: WebSocket with the
// legacy framing or with QMux, or QUIC. A transport offers reliable
// ordered streams, bidirectional or unidirectional, that either side opens.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "carriage/transport/codec.hpp"
#include "carriage/transport/notify.hpp"

namespace vellora::transport {

// What the connection underneath reports about itself; every figure may be missing.
struct TransportStats {
  std::optional<std::chrono::nanoseconds> rtt;
  std::optional<std::uint64_t> send_bps;
  std::optional<std::uint64_t> packets_sent;
  std::optional<std::uint64_t> packets_lost;
  // What the congestion controller thinks the path carries, in bits per second.
  std::optional<std::uint64_t> bandwidth_bps;
  // What carries the streams: "quic", "websocket" (the legacy framing) or "websocket-qmux".
  std::string carriage;
};

class Stream {
 public:
  virtual ~Stream() = default;
  virtual std::uint64_t id() const = 0;

  // The next chunk of received data, or nullopt once the peer finished the stream. Throws
  // vellora::Error when the peer reset it or the connection ended.
  virtual async::Task<std::optional<Bytes>> read() = 0;
  // Tells the peer that nothing more will be read.
  virtual void stop(std::uint64_t code) = 0;

  // Queues data; waits while the connection's send queue is full. Throws when the stream or the
  // connection can no longer send.
  virtual async::Task<void> write(Bytes data) = 0;
  // Ends the sending side cleanly (FIN).
  virtual void finish() = 0;
  // Abandons the sending side.
  virtual void reset(std::uint64_t code) = 0;
};

using StreamPtr = std::shared_ptr<Stream>;

class Transport {
 public:
  virtual ~Transport() = default;
  virtual async::Task<StreamPtr> open_bidi() = 0;
  virtual async::Task<StreamPtr> open_uni() = 0;
  // The next stream the peer opened. Throws when the connection has ended.
  virtual async::Task<StreamPtr> accept() = 0;
  // The application protocol both sides agreed on ("moq-lite-04"), empty when none was chosen.
  virtual std::string protocol() const = 0;
  virtual TransportStats stats() const = 0;
  // Ends the connection; every stream operation fails afterwards.
  virtual void close(std::uint64_t code, const std::string& reason) = 0;
  // Waits until the connection has ended; answers why.
  virtual async::Task<std::string> closed() = 0;
};

using TransportPtr = std::shared_ptr<Transport>;

}  // namespace vellora::transport
