/*
 * Encodes and decodes the integers, strings and raw bytes that messages are built from, in
 * big-endian order. Reads check the remaining length before they move the position, and running
 * short throws.
 */
#include "carriage/transport/codec.hpp"

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/unicode.hpp"

namespace vellora::transport {

// The two top bits of the first byte hold the length, which leaves 6, 14, 30 or 62 bits: 63 fits
// one byte, 64 takes two.
std::size_t varint_size(std::uint64_t value) {
  if (value < (1u << 6))
    return 1;
  if (value < (1u << 14))
    return 2;
  if (value < (1u << 30))
    return 4;
  if (value <= kMaxVarint)
    return 8;
  throw Error(fmt::format("{} is too large for a varint", value));
}

Writer& Writer::varint(std::uint64_t value) {
  const std::size_t size = varint_size(value);
  const std::uint64_t tag = size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : 3;
  // The tag goes into the two top bits: 300 takes two bytes, so 0x012c | 0x4000 is written as 41
  // 2c.
  std::uint64_t encoded = value | (tag << (size * 8 - 2));
  for (std::size_t i = size; i-- > 0;) {
    out_->push_back(static_cast<std::uint8_t>(encoded >> (i * 8)));
  }
  return *this;
}

Writer& Writer::u8(std::uint8_t value) {
  out_->push_back(value);
  return *this;
}

Writer& Writer::u16(std::uint16_t value) {
  out_->push_back(static_cast<std::uint8_t>(value >> 8));
  out_->push_back(static_cast<std::uint8_t>(value));
  return *this;
}

Writer& Writer::string(std::string_view text) {
  varint(text.size());
  out_->insert(out_->end(), text.begin(), text.end());
  return *this;
}

Writer& Writer::bytes(ByteView data) {
  out_->insert(out_->end(), data.begin(), data.end());
  return *this;
}

void Reader::need(std::size_t count) const {
  // Compares with what is left instead of adding to `pos_`, so a huge count from the wire cannot
  // wrap around.
  if (remaining() < count)
    throw Error("message ended early");
}

std::uint64_t Reader::varint() {
  need(1);
  std::size_t used = 0;
  std::uint64_t value = decode_varint(data_.subspan(pos_), &used);
  pos_ += used;
  return value;
}

std::uint8_t Reader::u8() {
  need(1);
  return data_[pos_++];
}

std::uint16_t Reader::u16() {
  need(2);
  std::uint16_t value = static_cast<std::uint16_t>((data_[pos_] << 8) | data_[pos_ + 1]);
  pos_ += 2;
  return value;
}

bool Reader::boolean() {
  std::uint8_t value = u8();
  if (value > 1)
    throw Error(fmt::format("invalid boolean {}", value));
  return value == 1;
}

std::string Reader::string() {
  std::uint64_t size = varint();
  need(size);
  ByteView raw = bytes(static_cast<std::size_t>(size));
  return unicode::sanitize_utf8(
      std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
}

// Returns a view into the reader's input, not a copy; it is valid only as long as that buffer.
ByteView Reader::bytes(std::size_t count) {
  need(count);
  ByteView out = data_.subspan(pos_, count);
  pos_ += count;
  return out;
}

ByteView Reader::rest() {
  return bytes(remaining());
}

void Reader::expect_end() const {
  if (!empty())
    throw Error("message decoding consumed too few bytes");
}

std::uint64_t decode_varint(ByteView data, std::size_t* used) {
  if (data.empty())
    throw Error("message ended early");
  const std::size_t size = varint_length_from_first(data[0]);
  if (data.size() < size)
    throw Error("message ended early");
  // Drops the length tag: 41 2c starts as 0x01 and ends as 0x012c, 300. Encodings longer than
  // needed are accepted, so 40 05 gives 5.
  std::uint64_t value = data[0] & 0x3f;
  for (std::size_t i = 1; i < size; ++i)
    value = (value << 8) | data[i];
  if (used)
    *used = size;
  return value;
}

Bytes encode_varint(std::uint64_t value) {
  Bytes out;
  Writer(out).varint(value);
  return out;
}

}  // namespace vellora::transport
