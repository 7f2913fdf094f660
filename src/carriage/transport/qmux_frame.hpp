#pragma once
// Frames of the QMux carriage: QUIC frame encodings with varint types, one frame per WebSocket
// message, plus the transport parameters each side sends first.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/error.hpp"
#include "carriage/transport/codec.hpp"

namespace vellora::transport::qmux {

// A message may not exceed this, header included; receivers enforce it.
inline constexpr std::size_t kMaxMessage = 16384;
// STREAM payload cap: leaves room for the header, and stays under what peers accept as payload.
inline constexpr std::size_t kMaxPayload = kMaxMessage - 24;

// Codes a connection is closed with when one side breaks the rules.
enum class Fault : std::uint64_t {
  internal = 0x01,
  flow_control = 0x03,
  stream_limit = 0x04,
  stream_state = 0x05,
  final_size = 0x06,
  frame_encoding = 0x07,
  transport_parameter = 0x08,
  protocol_violation = 0x0a,
};

// A broken rule of the carriage; the connection ends with its code.
class FaultError : public Error {
 public:
  FaultError(Fault code, std::string message) : Error(std::move(message)), code_(code) {}
  Fault code() const { return code_; }

 private:
  Fault code_;
};

// Limits one side grants the other at the start; missing ones are zero.
struct TransportParameters {
  std::uint64_t max_data = 0;
  std::uint64_t max_stream_data_bidi_local = 0;
  std::uint64_t max_stream_data_bidi_remote = 0;
  std::uint64_t max_stream_data_uni = 0;
  std::uint64_t max_streams_bidi = 0;
  std::uint64_t max_streams_uni = 0;
  bool operator==(const TransportParameters&) const = default;
};

struct StreamData {
  std::uint64_t id = 0;
  // Written only when set; senders leave it out since the channel keeps order.
  std::optional<std::uint64_t> offset;
  Bytes data;
  bool fin = false;
  bool operator==(const StreamData&) const = default;
};
struct ResetStream {
  std::uint64_t id = 0;
  std::uint64_t code = 0;
  std::uint64_t final_size = 0;
  bool operator==(const ResetStream&) const = default;
};
struct StopSending {
  std::uint64_t id = 0;
  std::uint64_t code = 0;
  bool operator==(const StopSending&) const = default;
};
struct ConnectionClose {
  // An application close carries the application's code; a transport close a Fault code and the
  // type of the frame that caused it.
  bool application = true;
  std::uint64_t code = 0;
  std::uint64_t frame_type = 0;
  std::string reason;
  bool operator==(const ConnectionClose&) const = default;
};
struct MaxData {
  std::uint64_t max = 0;
  bool operator==(const MaxData&) const = default;
};
struct MaxStreamData {
  std::uint64_t id = 0;
  std::uint64_t max = 0;
  bool operator==(const MaxStreamData&) const = default;
};
struct MaxStreams {
  bool uni = false;
  std::uint64_t max = 0;
  bool operator==(const MaxStreams&) const = default;
};
struct DataBlocked {
  std::uint64_t limit = 0;
  bool operator==(const DataBlocked&) const = default;
};
struct StreamDataBlocked {
  std::uint64_t id = 0;
  std::uint64_t limit = 0;
  bool operator==(const StreamDataBlocked&) const = default;
};
struct StreamsBlocked {
  bool uni = false;
  std::uint64_t limit = 0;
  bool operator==(const StreamsBlocked&) const = default;
};
// Padding, pings, datagrams and types this side does not know: the message is dropped whole.
struct Ignored {
  std::uint64_t type = 0;
  bool operator==(const Ignored&) const = default;
};

using Frame = std::variant<StreamData, ResetStream, StopSending, ConnectionClose, MaxData,
                           MaxStreamData, MaxStreams, DataBlocked, StreamDataBlocked,
                           StreamsBlocked, TransportParameters, Ignored>;

Bytes encode_frame(const Frame& frame);
// One message holds one frame. Fails with FaultError on a malformed or oversized message.
Frame decode_frame(ByteView message);

}  // namespace vellora::transport::qmux
