#pragma once
// Stream frames of the WebSocket carriage: the legacy "webtransport" framing (one frame per
// binary message, no flow control). Stream ids follow QUIC: index<<2 | uni<<1 | server.
#include <cstdint>
#include <string>

#include "carriage/transport/codec.hpp"

namespace vellora::transport {

enum class FrameType : std::uint8_t {
  stream,        // data, optionally with FIN
  reset_stream,  // the sender abandons its side
  stop_sending,  // the receiver no longer wants data
  close,         // the whole connection ends
};

struct StreamFrame {
  FrameType type = FrameType::stream;
  std::uint64_t id = 0;
  Bytes data;
  bool fin = false;
  std::uint64_t code = 0;  // reset, stop and close
  std::string reason;      // close
  bool operator==(const StreamFrame&) const = default;
};

// Senders cap the payload so that a message stays within 16 KiB, which older receivers enforce.
inline constexpr std::size_t kMaxWebSocketMessage = 16384;
inline constexpr std::size_t kMaxLegacyPayload = kMaxWebSocketMessage - 32;

Bytes encode_legacy_frame(const StreamFrame& frame);
// Fails with vellora::Error on an unknown frame type or a malformed frame.
StreamFrame decode_legacy_frame(ByteView message);

inline bool stream_is_uni(std::uint64_t id) {
  return (id & 2) != 0;
}
inline bool stream_is_server(std::uint64_t id) {
  return (id & 1) != 0;
}
inline std::uint64_t stream_id(std::uint64_t index, bool uni, bool server) {
  return (index << 2) | (uni ? 2 : 0) | (server ? 1 : 0);
}

}  // namespace vellora::transport
