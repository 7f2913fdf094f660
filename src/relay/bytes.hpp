#pragma once
// The relay protocol is written in the transport's byte vocabulary: its messages are QUIC
// integers and length-prefixed fields in plain byte buffers.
#include "carriage/transport/codec.hpp"

namespace vellora::relay {

using transport::Bytes;
using transport::ByteView;
using transport::decode_varint;
using transport::encode_varint;
using transport::kMaxVarint;
using transport::Reader;
using transport::varint_length_from_first;
using transport::varint_size;
using transport::Writer;

}  // namespace vellora::relay
