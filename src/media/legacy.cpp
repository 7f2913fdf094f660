/*
 * Packs a timestamp and a codec payload into one frame and splits them again; decoding copies
 * nothing, so the payload is good only while the frame's bytes live.
 */
#include "media/legacy.hpp"

#include <fmt/format.h>

#include "base/error.hpp"

namespace vellora::media {

Bytes encode_legacy_frame(std::uint64_t timestamp_us, ByteView payload) {
  if (timestamp_us > transport::kMaxVarint) {
    throw Error(fmt::format("timestamp {} µs is too large for a frame", timestamp_us));
  }
  Bytes out;
  // Eight bytes is the longest varint, so the buffer need not grow.
  out.reserve(8 + payload.size());
  transport::Writer(out).varint(timestamp_us).bytes(payload);
  return out;
}

LegacyFrame decode_legacy_frame(ByteView frame) {
  std::size_t used = 0;
  const std::uint64_t ts = transport::decode_varint(frame, &used);
  return LegacyFrame{ts, frame.subspan(used)};
}

}  // namespace vellora::media
