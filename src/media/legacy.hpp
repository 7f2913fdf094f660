#pragma once
// The "legacy" frame container: a varint timestamp in microseconds, then the codec payload.
// There is no keyframe flag: the first frame of every group is its keyframe.
#include <cstdint>

#include "carriage/transport/codec.hpp"

namespace vellora::media {

using transport::Bytes;
using transport::ByteView;

struct LegacyFrame {
  std::uint64_t timestamp_us = 0;
  ByteView payload;
};

// Fails for a timestamp of 2^62 µs or more, which a varint cannot carry.
Bytes encode_legacy_frame(std::uint64_t timestamp_us, ByteView payload);
// The payload is a view into `frame`. Fails when the timestamp is cut short.
LegacyFrame decode_legacy_frame(ByteView frame);

}  // namespace vellora::media
