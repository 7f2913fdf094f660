// Encoders and decoders of the carriages against byte traces seen on the wire: the QUIC integers
// every encoding builds on and the legacy framing of the WebSocket carriage.
#include <gtest/gtest.h>

#include <string>

#include "base/error.hpp"
#include "carriage/transport/codec.hpp"
#include "carriage/transport/framing.hpp"
#include "hex.hpp"

namespace vellora::transport {
namespace {

using testing::hex;

// The top two bits of the first byte give the length (1, 2, 4 or 8 bytes) and the rest hold the
// value, big-endian: 15293 is 0x3bbd, and the two-byte mark 0x40 makes it 7b bd. The cases sit on
// both sides of each change of length, such as 63 and 64, because the encoder has to pick the
// shortest form.
TEST(Varint, EncodesEveryLengthAndDecodesItBack) {
  struct Case {
    std::uint64_t value;
    const char* bytes;
  };
  const Case cases[] = {
      {0, "00"},
      {37, "25"},
      {63, "3f"},
      {64, "40 40"},
      {15293, "7b bd"},
      {16383, "7f ff"},
      {16384, "80 00 40 00"},
      {494878333, "9d 7f 3e 7d"},
      {(1u << 30) - 1, "bf ff ff ff"},
      {1u << 30, "c0 00 00 00 40 00 00 00"},
      {0xff0dad02, "c0 00 00 00 ff 0d ad 02"},
      {151288809941952652ull, "c2 19 7c 5e ff 14 e8 8c"},
      {kMaxVarint, "ff ff ff ff ff ff ff ff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(encode_varint(c.value), hex(c.bytes));
    std::size_t used = 0;
    EXPECT_EQ(decode_varint(hex(c.bytes), &used), c.value);
    EXPECT_EQ(used, hex(c.bytes).size());
  }
  // With two bits spent on the length, 62 are left for the value, so one more than the maximum has
  // no encoding.
  EXPECT_THROW(encode_varint(kMaxVarint + 1), Error);
  EXPECT_THROW(decode_varint(hex("80 00 40")), Error);  // four-byte form cut short
}

TEST(Reader, RefusesBadBooleansShortInputAndLeftovers) {
  // In turn: a boolean that is neither 0 nor 1, a string that announces five bytes but has two,
  // and a three-byte string whose middle byte is not UTF-8.
  const Bytes bad_bool = hex("02"), short_string = hex("05 61 62"), broken = hex("03 61 ff 62");
  EXPECT_THROW(Reader(bad_bool).boolean(), Error);
  EXPECT_THROW(Reader(short_string).string(), Error);
  const Bytes two = hex("01 00");
  Reader r(two);
  // Takes the 01 and leaves the 00, the leftover that expect_end() must refuse.
  r.u8();
  try {
    r.expect_end();
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "message decoding consumed too few bytes");
  }
  // Invalid UTF-8 from the peer becomes U+FFFD.
  EXPECT_EQ(Reader(broken).string(),
            "a\xef\xbf\xbd"
            "b");
}

TEST(LegacyFraming, DecodesTheObservedMessagesAndEncodesThemBack) {
  // Each line one WebSocket message of the SETUP exchange.
  const Bytes lines[] = {
      hex("08 00 20"),
      hex("08 00 00 2c"),
      hex("08 00 c0 00 00 00 ff 0d ad 02 02 02 80 00 a4 55 07 0b"),
  };
  // Type 08 is a stream frame without FIN, and the next 00 is the stream id. No length follows:
  // the data runs to the end of the message.
  for (const auto& line : lines) {
    StreamFrame f = decode_legacy_frame(line);
    EXPECT_EQ(f.type, FrameType::stream);
    EXPECT_EQ(f.id, 0u);
    EXPECT_FALSE(f.fin);
    EXPECT_EQ(encode_legacy_frame(f), line);
  }
  struct Case {
    StreamFrame frame;
    const char* bytes;
  };
  // The lowest bit of a stream frame's type is its FIN, hence 09 for 08. Ids and codes are
  // varints, so 404 (0x194) becomes 41 94, and a close reason fills the rest of the message
  // without a length.
  const Case cases[] = {
      {{.type = FrameType::stream, .id = 6, .fin = true}, "09 06"},
      {{.type = FrameType::stream, .id = 3, .data = {0xaa}, .fin = true}, "09 03 aa"},
      {{.type = FrameType::reset_stream, .id = 5, .code = 404}, "04 05 41 94"},
      {{.type = FrameType::stop_sending, .id = 2, .code = 0}, "05 02 00"},
      {{.type = FrameType::close, .code = 1, .reason = "bye"}, "1d 01 62 79 65"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_legacy_frame(c.frame), hex(c.bytes));
    EXPECT_EQ(decode_legacy_frame(hex(c.bytes)), c.frame);
  }
  // An unknown type is refused, and so is a reset that ends before its code.
  EXPECT_THROW(decode_legacy_frame(hex("30 00")), Error);
  EXPECT_THROW(decode_legacy_frame(hex("04 05")), Error);
  // Stream ids: client bidi 0,4,..; server bidi 1,5,..; client uni 2,6,..; server uni 3,7,..
  EXPECT_EQ(stream_id(1, false, false), 4u);
  EXPECT_EQ(stream_id(1, false, true), 5u);
  EXPECT_EQ(stream_id(1, true, false), 6u);
  // 4 * 1 for the index, plus 2 for unidirectional, plus 1 for the server.
  EXPECT_EQ(stream_id(1, true, true), 7u);
}

}  // namespace
}  // namespace vellora::transport
