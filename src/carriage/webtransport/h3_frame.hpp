#pragma once
// HTTP/3 frames (RFC 9114 section 7) and the varints that start its streams, read from chunks
// of stream data as they arrive.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "carriage/transport/codec.hpp"

namespace vellora::webtransport {

using transport::Bytes;
using transport::ByteView;

namespace frame_type {
inline constexpr std::uint64_t data = 0x00;
inline constexpr std::uint64_t headers = 0x01;
inline constexpr std::uint64_t cancel_push = 0x03;
inline constexpr std::uint64_t settings = 0x04;
inline constexpr std::uint64_t push_promise = 0x05;
inline constexpr std::uint64_t goaway = 0x07;
inline constexpr std::uint64_t max_push_id = 0x0d;
// Not a frame: a bidirectional stream that starts with it belongs to a WebTransport session.
inline constexpr std::uint64_t webtransport_stream = 0x41;
}  // namespace frame_type

namespace stream_type {
inline constexpr std::uint64_t control = 0x00;
inline constexpr std::uint64_t push = 0x01;
inline constexpr std::uint64_t qpack_encoder = 0x02;
inline constexpr std::uint64_t qpack_decoder = 0x03;
inline constexpr std::uint64_t webtransport = 0x54;
}  // namespace stream_type

namespace setting {
inline constexpr std::uint64_t qpack_max_table_capacity = 0x01;
inline constexpr std::uint64_t max_field_section_size = 0x06;
inline constexpr std::uint64_t qpack_blocked_streams = 0x07;
inline constexpr std::uint64_t enable_connect_protocol = 0x08;
inline constexpr std::uint64_t h3_datagram = 0x33;
// The codepoint browsers still send beside the final one.
inline constexpr std::uint64_t h3_datagram_draft04 = 0xffd277;
// WebTransport as browsers speak it (the draft-02 setting), and the later session limit.
inline constexpr std::uint64_t webtransport_draft02 = 0x2b603742;
inline constexpr std::uint64_t webtransport_max_sessions = 0xc671706a;
}  // namespace setting

// A frame with its type and length in front of `payload`.
Bytes encode_frame(std::uint64_t type, ByteView payload);

struct Settings {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> entries;
  std::optional<std::uint64_t> get(std::uint64_t id) const;
  bool operator==(const Settings&) const = default;
};
// The whole SETTINGS frame.
Bytes encode_settings(const Settings& settings);
// A SETTINGS payload; fails with H3Failure (settings error) on a repeated identifier, a value of
// HTTP/2's reserved identifiers, or a truncated pair (frame error).
Settings decode_settings(ByteView payload);

Bytes encode_goaway(std::uint64_t id);
std::uint64_t decode_goaway(ByteView payload);

// The type and the length that open a frame or a capsule: two varints, which may arrive split
// across chunks, so they are read a byte at a time.
class TypeLengthReader {
 public:
  // Both varints once this byte completes them; the reader is then empty for the next header.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> push(std::uint8_t byte);
  bool empty() const { return bytes_.empty(); }

 private:
  Bytes bytes_;
};

// The largest frame other than DATA this side buffers whole.
inline constexpr std::size_t kMaxFramePayload = 64 * 1024;

// Splits a stream's data into frames. DATA payload comes out in pieces as it arrives; the other
// frames this side knows come out whole; frames of unknown type are skipped unread, as RFC 9114
// asks. Fails with H3Failure on a frame of HTTP/2's reserved types or one larger than
// kMaxFramePayload.
class FrameParser {
 public:
  struct Frame {
    std::uint64_t type = 0;
    Bytes payload;
    bool operator==(const Frame&) const = default;
  };

  void feed(ByteView chunk, std::vector<Frame>& out);
  // True between frames: a stream that ends elsewhere was cut in the middle of one.
  bool at_boundary() const { return !in_frame_ && header_.empty(); }

 private:
  TypeLengthReader header_;
  bool in_frame_ = false;
  std::uint64_t type_ = 0;
  std::uint64_t remaining_ = 0;
  bool skip_ = false;
  Bytes payload_;
};

// Takes a varint from the front of `buffer` once it is complete there.
std::optional<std::uint64_t> take_varint(Bytes& buffer);

}  // namespace vellora::webtransport
