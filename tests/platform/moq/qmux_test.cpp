// The QMux carriage: its frames against wire bytes.
#include <gtest/gtest.h>

#include <string>

#include "platform/moq/qmux_frame.hpp"

namespace vellora::moq {
namespace {

using namespace qmux;

// Turns a spaced hex dump into bytes. Anything that is not a hex digit is ignored, so the spacing
// in the tables is free, and a single digit left at the end is dropped.
Bytes hex(std::string_view text) {
  Bytes out;
  std::string digits;
  for (char c : text) {
    // The cast matters: isxdigit is undefined for a negative char.
    if (std::isxdigit(static_cast<unsigned char>(c)))
      digits.push_back(c);
  }
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

// What the third-party implementation sends by default.
const TransportParameters kDefaults{.max_data = 1048576,
                                    .max_stream_data_bidi_local = 262144,
                                    .max_stream_data_bidi_remote = 262144,
                                    .max_stream_data_uni = 262144,
                                    .max_streams_bidi = 100,
                                    .max_streams_uni = 100};

TEST(QmuxFrames, EncodeToTheWireBytesAndDecodeBack) {
  struct Case {
    Frame frame;
    const char* bytes;
  };
  // Integers are varints whose top two bits give the length. 100 exceeds the 63 that fit in one
  // byte and becomes 40 64; 404 is 0x194 and becomes 41 94. In stream types 0x01 marks the end,
  // 0x02 a length and 0x04 an offset, hence 0a, 0b and 0e. The transport parameters state their
  // total size, 0x20: four entries of six bytes and two of four.
  const Case cases[] = {
      {StreamData{.id = 4, .data = {'h', 'i'}}, "0a 04 02 68 69"},
      {StreamData{.id = 2, .fin = true}, "0b 02 00"},
      {StreamData{.id = 1, .offset = 5, .data = {0xaa}}, "0e 01 05 01 aa"},
      {ResetStream{.id = 5, .code = 404, .final_size = 12}, "04 05 41 94 0c"},
      {StopSending{.id = 2, .code = 0}, "05 02 00"},
      {ConnectionClose{.application = true, .code = 1, .reason = "bye"}, "1d 01 03 62 79 65"},
      {ConnectionClose{.application = false, .code = 3, .frame_type = 8, .reason = "x"},
       "1c 03 08 01 78"},
      {MaxData{.max = 1048576}, "10 80 10 00 00"},
      {MaxStreamData{.id = 4, .max = 262144}, "11 04 80 04 00 00"},
      {MaxStreams{.uni = false, .max = 100}, "12 40 64"},
      {MaxStreams{.uni = true, .max = 101}, "13 40 65"},
      {DataBlocked{.limit = 100}, "14 40 64"},
      {StreamDataBlocked{.id = 0, .limit = 40}, "15 00 28"},
      {StreamsBlocked{.uni = true, .limit = 1}, "17 01"},
      {kDefaults,
       "ff 51 53 30 0d 0a 0d 0a 20  04 04 80 10 00 00  05 04 80 04 00 00  06 04 80 04 00 00"
       "  07 04 80 04 00 00  08 02 40 64  09 02 40 64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    // Each row is checked in both directions, so an encoder and decoder that share a mistake still
    // fail against the written bytes.
    EXPECT_EQ(encode_frame(c.frame), hex(c.bytes));
    EXPECT_EQ(decode_frame(hex(c.bytes)), c.frame);
  }
}

TEST(QmuxFrames, DecodeOtherShapesPeersSend) {
  struct Case {
    const char* bytes;
    Frame frame;
  };
  // These rows are only decoded, since the encoder picks another form for the same frame: it
  // writes a length for stream data, for instance. In the parameter row, 04 01 10 is id 4 with a
  // one-byte value of 16, and 20 01 05 is the unknown id that gets skipped.
  const Case cases[] = {
      // Without a length the data runs to the end of the message.
      {"08 04 68 69", StreamData{.id = 4, .data = {'h', 'i'}}},
      {"09 04", StreamData{.id = 4, .fin = true}},
      // Older peers put an unused frame type into the application close.
      {"1d 01 00 03 62 79 65", ConnectionClose{.application = true, .code = 1, .reason = "bye"}},
      {"1d 00 00 00", ConnectionClose{.application = true}},
      // Unknown parameters are skipped; missing ones are zero.
      {"ff 51 53 30 0d 0a 0d 0a 06  04 01 10  20 01 05", TransportParameters{.max_data = 16}},
      // Pings, datagrams and types of later revisions are dropped whole.
      {"01", Ignored{.type = 0x01}},
      {"30 aa bb", Ignored{.type = 0x30}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(decode_frame(hex(c.bytes)), c.frame);
  }
}

TEST(QmuxFrames, RefuseMalformedMessagesWithTheMatchingFault) {
  struct Case {
    Bytes message;
    Fault fault;
  };
  // Type 08 has no length field, so its data could run on to any size. Only the message limit,
  // passed here by one byte, can refuse it.
  Bytes oversized = hex("08 04");
  oversized.resize(kMaxMessage + 1, 0x55);
  // 04 05 stops after the stream id, and the close announces five bytes of reason but brings one.
  // The last two rows break the parameters: id 4 given twice, then a value of three bytes whose
  // varint uses only two. They must report their own fault, not the general one.
  const Case cases[] = {
      {hex("0a 04 05 68 69"), Fault::frame_encoding},  // length past the end
      {hex("0a 04 01 68 69"), Fault::frame_encoding},  // a second frame in one message
      {hex("04 05"), Fault::frame_encoding},
      {hex("1d 01 05 62"), Fault::frame_encoding},
      {oversized, Fault::frame_encoding},
      {hex("ff 51 53 30 0d 0a 0d 0a 06  04 01 10  04 01 10"), Fault::transport_parameter},
      {hex("ff 51 53 30 0d 0a 0d 0a 05  04 03 40 64 00"), Fault::transport_parameter},
  };
  for (const auto& c : cases) {
    try {
      decode_frame(c.message);
      // Reached only when nothing was thrown. ADD_FAILURE records this and lets the remaining rows
      // run.
      ADD_FAILURE() << "accepted a malformed message of " << c.message.size() << " bytes";
    } catch (const FaultError& e) {
      EXPECT_EQ(e.code(), c.fault) << e.text();
    }
  }
}

}  // namespace
}  // namespace vellora::moq
