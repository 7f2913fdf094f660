#pragma once
// Byte-level building blocks of the relay protocol: QUIC variable-length integers, strings and
// length-prefixed messages, written into and read from plain byte buffers.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"

namespace vellora::transport {

using vellora::Bytes;
using vellora::ByteView;

// The largest value a varint can carry: 2^62 - 1.
inline constexpr std::uint64_t kMaxVarint = (std::uint64_t{1} << 62) - 1;

// Number of bytes the varint encoding of `value` takes (1, 2, 4 or 8).
std::size_t varint_size(std::uint64_t value);
// Length of a varint from its first byte.
inline std::size_t varint_length_from_first(std::uint8_t first) {
  return std::size_t{1} << (first >> 6);
}

// Appends to a byte buffer. Every writer fails with vellora::Error on values it cannot encode.
class Writer {
 public:
  Writer() = default;
  explicit Writer(Bytes& out) : out_(&out) {}
  // A copy would keep pointing at the original's own buffer.
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  Writer& varint(std::uint64_t value);
  Writer& u8(std::uint8_t value);
  Writer& u16(std::uint16_t value);
  Writer& boolean(bool value) { return u8(value ? 1 : 0); }
  // varint byte length, then the bytes
  Writer& string(std::string_view text);
  Writer& bytes(ByteView data);

  Bytes& buffer() { return *out_; }
  Bytes take() { return std::move(*out_); }

 private:
  Bytes own_;
  Bytes* out_ = &own_;
};

// Reads from a byte span. Running out of bytes or a malformed value throws vellora::Error.
class Reader {
 public:
  explicit Reader(ByteView data) : data_(data) {}

  std::uint64_t varint();
  std::uint8_t u8();
  std::uint16_t u16();
  bool boolean();
  // A varint-length string; invalid UTF-8 is replaced with U+FFFD.
  std::string string();
  ByteView bytes(std::size_t count);
  ByteView rest();

  std::size_t remaining() const { return data_.size() - pos_; }
  bool empty() const { return remaining() == 0; }
  // Fails unless every byte was read: messages must be consumed exactly.
  void expect_end() const;

 private:
  void need(std::size_t count) const;
  ByteView data_;
  std::size_t pos_ = 0;
};

// Decodes one varint from the start of `data`; fails when `data` is too short.
std::uint64_t decode_varint(ByteView data, std::size_t* used = nullptr);
Bytes encode_varint(std::uint64_t value);

}  // namespace vellora::transport
