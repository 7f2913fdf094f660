// HTTP/3, QPACK and WebTransport encodings against the RFCs' examples and bytes a browser sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "carriage/transport/hex.hpp"
#include "carriage/webtransport/capsule.hpp"
#include "carriage/webtransport/failure.hpp"
#include "carriage/webtransport/h3_frame.hpp"
#include "carriage/webtransport/huffman.hpp"
#include "carriage/webtransport/qpack.hpp"

namespace vellora::webtransport {
namespace {

using transport::testing::hex;

Bytes text(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

// Feeds `data` to `parser` in pieces of `step` bytes.
template <typename Parser, typename Out>
std::vector<Out> feed_in_steps(Parser& parser, const Bytes& data, std::size_t step) {
  std::vector<Out> out;
  for (std::size_t at = 0; at < data.size(); at += step) {
    const std::size_t n = std::min(step, data.size() - at);
    parser.feed(ByteView(data).subspan(at, n), out);
  }
  return out;
}

TEST(Huffman, MatchesTheHeaderCompressionExamples) {
  // RFC 7541, Appendix C.4 and C.6.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"www.example.com", "f1e3 c2e5 f23a 6ba0 ab90 f4ff"},
      {"no-cache", "a8eb 1064 9cbf"},
      {"custom-key", "25a8 49e9 5ba9 7d7f"},
      {"custom-value", "25a8 49e9 5bb8 e8b4 bf"},
      {"302", "6402"},
      {"private", "aec3 771a 4b"},
      {"Mon, 21 Oct 2013 20:13:21 GMT", "d07a be94 1054 d444 a820 0595 040b 8166 e082 a62d 1bff"},
      {"https://www.example.com", "9d29 ad17 1863 c78f 0b97 c8e9 ae82 ae43 d3"},
      {"", ""},
  };
  for (const auto& [plain, coded] : cases) {
    EXPECT_EQ(huffman_encode(plain), hex(coded)) << plain;
    EXPECT_EQ(huffman_decode(hex(coded)), plain) << plain;
  }
  // Every byte value survives, including those with 30-bit codes.
  std::string all;
  for (int c = 0; c < 256; ++c)
    all.push_back(static_cast<char>(c));
  EXPECT_EQ(huffman_decode(huffman_encode(all)), all);
}

TEST(Huffman, RefusesBadPaddingAndTheEndOfStringSymbol) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"f1e3 c2e5 f23a 6ba0 ab90 f4ff ff", "longer than seven bits"},
      {"f1e3 c2e5 f23a 6ba0 ab90 f4fe", "not all ones"},  // www.example.com, last padding bit 0
      {"ffff ffff", "end-of-string"},                     // EOS: thirty 1 bits
  };
  for (const auto& [coded, why] : cases) {
    try {
      huffman_decode(hex(coded));
      ADD_FAILURE() << coded << " was accepted";
    } catch (const H3Failure& e) {
      EXPECT_EQ(e.code(), H3Error::qpack_decompression_failed);
      EXPECT_NE(std::string(e.what()).find(why), std::string::npos) << e.what();
    }
  }
}

TEST(Qpack, EncodesTheLiteralWithNameReferenceExample) {
  // RFC 9204, Appendix B.1.
  const Bytes section = hex("0000 510b 2f69 6e64 6578 2e68 746d 6c");
  EXPECT_EQ(encode_fields({{":path", "/index.html"}}), section);
  EXPECT_EQ(decode_fields(section), (Fields{{":path", "/index.html"}}));
}

TEST(Qpack, RoundTripsEveryKindOfLineTheEncoderWrites) {
  const Fields request = {
      {":method", "CONNECT"},                             // indexed (15)
      {":scheme", "https"},                               // indexed (23)
      {":authority", "relay.example:443"},                // static name
      {":path", "/room/x?jwt=abc"},                       // static name
      {":protocol", "webtransport"},                      // literal name
      {"wt-available-protocols", std::string(200, 'p')},  // lengths past the prefixes
  };
  const Bytes section = encode_fields(request);
  EXPECT_EQ(section[2], 0xc0 | 15);
  EXPECT_EQ(section[3], 0xc0 | 23);
  EXPECT_EQ(decode_fields(section), request);
  EXPECT_EQ(find_field(request, ":protocol"), "webtransport");
  EXPECT_EQ(find_field(request, "origin"), std::nullopt);
}

TEST(Qpack, DecodesHuffmanCodedLiterals) {
  // What a browser sends: literal name and value, both Huffman-coded ("custom-key: custom-value"),
  // and a static name with a coded value (:authority www.example.com).
  const Bytes section =
      hex("0000 2f 01 25a8 49e9 5ba9 7d7f 89 25a8 49e9 5bb8 e8b4 bf"
          "50 8c f1e3 c2e5 f23a 6ba0 ab90 f4ff");
  EXPECT_EQ(decode_fields(section),
            (Fields{{"custom-key", "custom-value"}, {":authority", "www.example.com"}}));
}

TEST(Qpack, RefusesWhatItCannotDecode) {
  struct Case {
    const char* bytes;
    H3Error code;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"0200 c1", H3Error::qpack_decompression_failed, "dynamic table"},  // insert count 2
      {"0000 81", H3Error::qpack_decompression_failed, "dynamic table"},  // indexed, dynamic
      {"0000 41 00", H3Error::qpack_decompression_failed, "dynamic table"},
      {"0000 10", H3Error::qpack_decompression_failed, "dynamic table"},  // post-base index
      {"0000 ff 24", H3Error::qpack_decompression_failed, "index 99"},    // past the table
      {"0000 51 05 2f", H3Error::qpack_decompression_failed, "past its end"},
      {"0000 51", H3Error::qpack_decompression_failed, "middle of a line"},
      {"0000 ff ff ff ff ff ff ff ff ff ff", H3Error::qpack_decompression_failed, "too large"},
      {"00", H3Error::qpack_decompression_failed, "middle of a line"},
  };
  for (const auto& c : cases) {
    try {
      decode_fields(hex(c.bytes));
      ADD_FAILURE() << c.bytes << " was accepted";
    } catch (const H3Failure& e) {
      EXPECT_EQ(e.code(), c.code) << c.bytes;
      EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
    }
  }
  // A section past the size limit is refused as excessive load.
  const Bytes big = encode_fields({{"x-big", std::string(2000, 'a')}});
  try {
    decode_fields(big, 1000);
    ADD_FAILURE() << "an oversized section was accepted";
  } catch (const H3Failure& e) {
    EXPECT_EQ(e.code(), H3Error::excessive_load);
  }
}

TEST(H3Frames, ReadsABrowsersControlStreamInAnyPieces) {
  // A browser's control stream after its type byte: SETTINGS with a reserved setting, then a
  // frame of a reserved type, which must be skipped.
  const Bytes stream =
      hex("04 29 0180010000 0680004000 074064 3301 80ffd27701 ab60374201"
          "c000000af14839bb c00000004f96d4f9"
          "c000000c097db332 03 34282e"
          "07 01 00");
  for (std::size_t step : {std::size_t{1}, std::size_t{3}, stream.size()}) {
    FrameParser parser;
    auto frames = feed_in_steps<FrameParser, FrameParser::Frame>(parser, stream, step);
    ASSERT_EQ(frames.size(), 2u) << step;
    EXPECT_TRUE(parser.at_boundary());
    EXPECT_EQ(frames[0].type, frame_type::settings);
    const Settings settings = decode_settings(frames[0].payload);
    EXPECT_EQ(settings.get(setting::qpack_max_table_capacity), 65536u);
    EXPECT_EQ(settings.get(setting::max_field_section_size), 16384u);
    EXPECT_EQ(settings.get(setting::h3_datagram), 1u);
    EXPECT_EQ(settings.get(setting::h3_datagram_draft04), 1u);
    EXPECT_EQ(settings.get(setting::webtransport_draft02), 1u);
    EXPECT_EQ(settings.get(setting::enable_connect_protocol), std::nullopt);
    EXPECT_EQ(frames[1].type, frame_type::goaway);
    EXPECT_EQ(decode_goaway(frames[1].payload), 0u);
  }
}

TEST(H3Frames, EncodesTheLayoutsOfRfc9114AndStreamsData) {
  EXPECT_EQ(encode_frame(frame_type::data, text("hello")), hex("00 05 68656c6c6f"));
  EXPECT_EQ(encode_frame(frame_type::headers, hex("0000 d1")), hex("01 03 0000 d1"));
  EXPECT_EQ(encode_goaway(4), hex("07 01 04"));
  EXPECT_EQ(encode_settings({{{setting::enable_connect_protocol, 1}, {setting::h3_datagram, 1}}}),
            hex("04 04 08 01 33 01"));
  // DATA comes out as it arrives; a HEADERS frame whole; an empty frame at once.
  FrameParser parser;
  std::vector<FrameParser::Frame> out;
  parser.feed(hex("00 06 6162 63"), out);
  EXPECT_FALSE(parser.at_boundary());
  parser.feed(hex("646566 01 03 0000 d1 07 00"), out);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0], (FrameParser::Frame{frame_type::data, text("abc")}));
  EXPECT_EQ(out[1], (FrameParser::Frame{frame_type::data, text("def")}));
  EXPECT_EQ(out[2], (FrameParser::Frame{frame_type::headers, hex("0000 d1")}));
  EXPECT_EQ(out[3], (FrameParser::Frame{frame_type::goaway, {}}));
  EXPECT_TRUE(parser.at_boundary());
}

TEST(H3Frames, RefusesHttp2FramesOversizedFramesAndBadSettings) {
  struct Case {
    const char* bytes;
    H3Error code;
  };
  const std::vector<Case> frames = {
      {"02 00", H3Error::frame_unexpected},  // PRIORITY
      {"06 00", H3Error::frame_unexpected},  // PING
      {"08 00", H3Error::frame_unexpected},  // WINDOW_UPDATE
      {"09 00", H3Error::frame_unexpected},  // CONTINUATION
      {"01 80 01 00 01", H3Error::excessive_load},
  };
  for (const auto& c : frames) {
    FrameParser parser;
    std::vector<FrameParser::Frame> out;
    try {
      parser.feed(hex(c.bytes), out);
      ADD_FAILURE() << c.bytes << " was accepted";
    } catch (const H3Failure& e) {
      EXPECT_EQ(e.code(), c.code) << c.bytes;
    }
  }
  // A large frame of unknown type is skipped without being kept.
  FrameParser parser;
  std::vector<FrameParser::Frame> out;
  parser.feed(hex("21 80 10 00 00"), out);
  parser.feed(Bytes(0x100000, 0), out);
  parser.feed(hex("07 01 08"), out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(decode_goaway(out[0].payload), 8u);

  const std::vector<Case> settings = {
      {"08 01 08 00", H3Error::settings_error},  // repeated
      {"02 00", H3Error::settings_error},        // HTTP/2's ENABLE_PUSH
      {"08", H3Error::frame_error},              // no value
  };
  for (const auto& c : settings) {
    try {
      decode_settings(hex(c.bytes));
      ADD_FAILURE() << c.bytes << " was accepted";
    } catch (const H3Failure& e) {
      EXPECT_EQ(e.code(), c.code) << c.bytes;
    }
  }
  EXPECT_THROW(decode_goaway(hex("04 00")), H3Failure);
}

TEST(WebTransportWire, StreamHeadersCapsulesAndErrorCodes) {
  EXPECT_EQ(uni_stream_header(0), hex("40 54 00"));
  EXPECT_EQ(bidi_stream_header(4), hex("40 41 04"));

  const Capsule close = encode_close_session({.code = 0x10, .reason = "bye"});
  const Bytes wire = encode_capsule(close);
  EXPECT_EQ(wire, hex("6843 07 00000010 627965"));
  // Capsules split anywhere come out whole; unknown ones are skipped.
  const Bytes stream = [&] {
    Bytes s = encode_capsule({.type = 0x1234, .payload = Bytes(40000, 1)});
    s.insert(s.end(), wire.begin(), wire.end());
    return s;
  }();
  CapsuleParser parser;
  auto capsules = feed_in_steps<CapsuleParser, Capsule>(parser, stream, 7);
  ASSERT_EQ(capsules.size(), 1u);
  EXPECT_TRUE(parser.at_boundary());
  EXPECT_EQ(decode_close_session(capsules[0].payload), (CloseSession{0x10, "bye"}));

  // A long reason is cut at a character boundary within 1024 bytes.
  std::string reason;
  for (int i = 0; i < 600; ++i)
    reason += "\xc3\xa9";
  const auto cut = decode_close_session(encode_close_session({1, "a" + reason}).payload);
  EXPECT_EQ(cut.reason.size(), 1023u);
  // A repaired reason grows (each bad byte becomes a three-byte U+FFFD) and is cut the same way,
  // so that it reads the same after being sent on.
  Bytes broken = hex("00000002");
  broken.resize(4 + kMaxCloseReason, 0xff);
  const auto repaired = decode_close_session(broken);
  EXPECT_EQ(repaired.reason.size(), 1023u);
  EXPECT_EQ(repaired.reason.substr(0, 6), "\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(decode_close_session(encode_close_session(repaired).payload), repaired);
  EXPECT_THROW(decode_close_session(hex("0000")), H3Failure);
  EXPECT_THROW(decode_close_session(Bytes(4 + 1025, 'a')), H3Failure);
  CapsuleParser strict;
  std::vector<Capsule> out;
  EXPECT_THROW(strict.feed(hex("6843 80 01 00 00"), out), H3Failure);

  // Application codes skip the reserved codes of HTTP/3's space and come back unchanged.
  EXPECT_EQ(to_http3_error(0), 0x52e4a40fa8dbu);
  EXPECT_EQ(to_http3_error(0x1d), 0x52e4a40fa8dbu + 0x1d);
  EXPECT_EQ(to_http3_error(0x1e), 0x52e4a40fa8dbu + 0x1f);
  EXPECT_EQ(to_http3_error(0xffffffff), 0x52e5ac983162u);
  for (std::uint32_t code : {0u, 1u, 0x1du, 0x1eu, 0x3cu, 12345u, 0xffffffffu})
    EXPECT_EQ(from_http3_error(to_http3_error(code)), code);
  EXPECT_EQ(from_http3_error(0x52e4a40fa8dbu + 0x1e), std::nullopt);  // reserved
  EXPECT_EQ(from_http3_error(0x10c), std::nullopt);
}

}  // namespace
}  // namespace vellora::webtransport
