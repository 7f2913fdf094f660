// Writes the fuzz targets' seed corpora from the encoders and the tests' examples:
//   fuzz_seeds <corpus folder>
// Each seed is a file <corpus folder>/<target>/<name>; the folders are committed.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "api/records/account.hpp"
#include "api/records/past.hpp"
#include "api/records/schedule.hpp"
#include "api/records/search.hpp"
#include "api/records/session.hpp"
#include "base/json.hpp"
#include "carriage/transport/codec.hpp"
#include "carriage/transport/framing.hpp"
#include "carriage/transport/qmux_frame.hpp"
#include "carriage/webtransport/capsule.hpp"
#include "carriage/webtransport/h3_frame.hpp"
#include "carriage/webtransport/qpack.hpp"
#include "media/catalog.hpp"
#include "media/legacy.hpp"
#include "relay/messages.hpp"
#include "seed_key.hpp"
#include "update/minisign.hpp"

using namespace vellora;
namespace fs = std::filesystem;

namespace {

// Set once by main before any seed is written; both write functions depend on it.
fs::path root;

// A seed of the same name is replaced, so the tool can be run again over an existing corpus.
// Binary mode keeps newline bytes as they are on platforms that translate them, and the temporary
// stream is closed at the end of the statement.
void write(const std::string& target, const std::string& name, std::string_view content) {
  fs::create_directories(root / target);
  std::ofstream(root / target / name, std::ios::binary)
      .write(content.data(), static_cast<std::streamsize>(content.size()));
}

// The view carries an explicit size, so zero bytes inside the content are written like the others.
void write(const std::string& target, const std::string& name, const transport::Bytes& content) {
  write(target, name,
        std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
}

// Spaces are skipped only between bytes, so the two digits of a byte must stand together: "67 42"
// gives 0x67 and 0x42. A single digit left at the end is dropped, and std::stoi throws on text
// that does not start as a number.
transport::Bytes from_hex(std::string_view hex) {
  transport::Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    i += 2;
  }
  return out;
}

// A sized message without its length: the body its decoder takes.
transport::Bytes body(const transport::Bytes& sized) {
  // Only the size of the length prefix is needed here; the length value itself is discarded.
  std::size_t used = 0;
  transport::decode_varint(sized, &used);
  return transport::Bytes(sized.begin() + static_cast<std::ptrdiff_t>(used), sized.end());
}

// Builds the input shape of the relay_messages target, which reads byte 0 as the selector and the
// rest as the body.
transport::Bytes with_selector(std::uint8_t selector, const transport::Bytes& rest) {
  transport::Bytes out{selector};
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

void json_and_records() {
  // These texts aim at the edges of the reader: an integer of 2^64, one more than 64 bits hold, a
  // negative zero, a surrogate pair, an empty key, a key given twice, and whitespace around the
  // tokens.
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"scalars", R"([null,true,false,0,-0,1.5e-7,-12,18446744073709551616,"",""])"},
      {"escapes", R"({"a\"b":"\u00e9\ud83d\ude00\n\t\\\/","":{}})"},
      {"nested", R"({"a":[[{"b":[1,{"c":null}]}]],"a":2})"},
      {"spaced", " \n{ \"k\" : [ 1 , 2 ] }\r\n"},
  };
  for (const auto& [name, text] : texts)
    write("json", name, text);

  // One body per record, in the order the records target numbers them.
  const std::vector<std::pair<std::string, std::string>> bodies = {
      {"user", R"({"id":"usr_1","email":"a@example.com","name":null})"},
      {"account", json::write(api::Account{"usr_1", "a@example.com", "Sam"}.to_json())},
      {"sign_in", R"({"token":"t","user":{"id":"u","email":"e","name":"n"}})"},
      {"current_session", R"({"session":{"id":"s"},"user":["u","e",null]})"},
      {"signed", json::write(api::Signed{{"u", "e", "n"}, "t"}.to_json())},
      {"sign_in_failure", R"({"code":"INVALID_OTP","message":"Invalid code","error":null})"},
      {"refusal", R"({"error":"not allowed"})"},
      {"file_failure", R"({"error":"too large"})"},
      {"sent", R"({"dev_code":"123456"})"},
      {"profile", json::write(api::Profile{"Sam", "Teacher", "https://x/p.png"}.to_json())},
      {"unfinished", json::write(api::Unfinished{"ses_1", "ht", "https://x"}.to_json())},
      {"session", R"({"id":"s","watch_url":"https://w","password":"p","host_token":"h",)"
                  R"("publish":{"relay_url":"https://r","broadcast":"b"},"public":true})"},
      {"listed", json::write(json::Value::object(
                     {{"files", json::Value(std::vector<api::SharedFile>{
                                    {"f", "a.pdf", 10, "application/pdf", "ready", 1, 2}})}}))},
      {"started", R"({"id":"up","part_size":5242880})"},
      {"uploaded", R"({"etag":"\"abc\""})"},
      {"shared_file", json::write(api::SharedFile{}.to_json())},
      {"found", json::write(json::Value::object(
                    {{"sessions", json::Value(std::vector<api::FoundSession>{
                                      {"s", 1, "https://w", 1, {api::FoundLine{}}}})}}))},
      {"past_sessions", json::write(json::Value::object(
                            {{"sessions", json::Value(std::vector<api::PastSession>{{}})}}))},
      {"session_detail", json::write(api::SessionDetail{}.to_json())},
      {"scheduled_session", json::write(api::ScheduledSession{}.to_json())},
      {"scheduled_sessions", R"({"sessions":[]})"},
  };
  // The index itself becomes the selector byte, so the list order must match the case numbers in
  // the records target: "signed" is entry 4 and case 4 calls parse_signed. An entry inserted in
  // the middle shifts the later ones to the wrong reader. The same text also goes to the json
  // target, which takes no selector.
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    const auto& [name, text] = bodies[i];
    write("records", name, std::string(1, static_cast<char>(i)) + text);
    write("json", name, text);
  }
}

void relay_messages() {
  using namespace vellora::transport;
  using namespace vellora::relay;
  const Bytes impl{'m', 'o', 'q'};
  const ClientSetup client{.versions = {0xff0dad02, 0xff0dad01},
                           .params = {{.id = 2, .value = 42069}, {.id = 7, .bytes = impl}}};
  const ServerSetup server{.version = 0xff0dad02, .params = {{.id = 7, .bytes = impl}}};
  const Bytes client_wire = client.encode(), server_wire = server.encode();
  // The three bytes skipped are the type byte and the u16 length, which the target's setup_body
  // also strips. Selector 0 is ClientSetup and 1, below, is ServerSetup.
  write("relay_messages", "client_setup",
        with_selector(0, Bytes(client_wire.begin() + 3, client_wire.end())));
  write("relay_messages", "server_setup",
        with_selector(1, Bytes(server_wire.begin() + 3, server_wire.end())));
  const Version versions[] = {Version::lite01, Version::lite02, Version::lite03, Version::lite04};
  // The index fills the upper half of the selector and the message kind the lower half. With i = 2
  // and kind 5 the selector is 0x25 and the file is named subscribe_lite03.
  for (std::uint8_t i = 0; i < 4; ++i) {
    const Version v = versions[i];
    const std::string suffix = std::string("_lite0") + static_cast<char>('1' + i);
    // The kind must equal the case number in the target's decode. The encoders return a sized
    // message, so body removes the length before the selector goes in front.
    const auto seed = [&](std::uint8_t kind, const std::string& name, const Bytes& sized) {
      write("relay_messages", name + suffix,
            with_selector(static_cast<std::uint8_t>(i << 4 | kind), body(sized)));
    };
    seed(2, "announce_please", AnnouncePlease{.prefix = "voices", .exclude_hop = 3}.encode(v));
    // This encoder takes no version, so the four seeds made here differ only in their selector
    // byte; the group header below is the same.
    seed(3, "announce_init", AnnounceInit{.suffixes = {"s1.hang", "voices/host.hang"}}.encode());
    seed(4, "announce", Announce{.active = true, .suffix = "v1.hang", .hops = {5, 7}}.encode(v));
    seed(5, "subscribe",
         Subscribe{.id = 1,
                   .broadcast = "s1.hang",
                   .track = "catalog.json",
                   .priority = 100,
                   .start_group = 0,
                   .end_group = 9}
             .encode(v));
    seed(6, "group", GroupHeader{.subscribe_id = 0, .sequence = 200}.encode());
    // Probe is encoded only for these two versions, so it gives two seeds where the other kinds
    // give four.
    if (v == Version::lite03 || v == Version::lite04)
      seed(7, "probe", Probe{.bitrate_bps = 1000, .rtt_ms = 20}.encode(v));
  }

  // The stream seed carries the client setup with its header still on, unlike the relay_messages
  // seeds, because the payload of a stream frame is the raw stream.
  const std::vector<std::pair<std::string, StreamFrame>> frames = {
      {"stream", {.type = FrameType::stream, .id = 0, .data = client_wire}},
      {"stream_fin", {.type = FrameType::stream, .id = 3, .data = {0xaa}, .fin = true}},
      {"reset", {.type = FrameType::reset_stream, .id = 5, .code = 404}},
      {"stop", {.type = FrameType::stop_sending, .id = 2, .code = 0}},
      {"close", {.type = FrameType::close, .code = 1, .reason = "bye"}},
  };
  // No selector here or for the QMux frames below: those targets hand their whole input to a
  // single decoder.
  for (const auto& [name, frame] : frames)
    write("legacy_framing", name, encode_legacy_frame(frame));

  using namespace vellora::transport::qmux;
  const std::vector<std::pair<std::string, qmux::Frame>> qframes = {
      {"stream", StreamData{.id = 4, .data = server_wire}},
      {"stream_offset_fin", StreamData{.id = 2, .offset = 7, .data = {1, 2}, .fin = true}},
      {"reset", ResetStream{.id = 4, .code = 1, .final_size = 100}},
      {"stop", StopSending{.id = 4, .code = 2}},
      {"application_close", ConnectionClose{.code = 0, .reason = "done"}},
      {"transport_close",
       ConnectionClose{.application = false, .code = 7, .frame_type = 8, .reason = "bad"}},
      {"max_data", MaxData{.max = 1 << 20}},
      {"max_stream_data", MaxStreamData{.id = 4, .max = 65536}},
      {"max_streams", MaxStreams{.uni = true, .max = 100}},
      {"data_blocked", DataBlocked{.limit = 1000}},
      {"stream_data_blocked", StreamDataBlocked{.id = 8, .limit = 10}},
      {"streams_blocked", StreamsBlocked{.uni = false, .limit = 3}},
      {"transport_parameters", TransportParameters{.max_data = 1 << 20,
                                                   .max_stream_data_bidi_local = 1 << 16,
                                                   .max_stream_data_bidi_remote = 1 << 16,
                                                   .max_stream_data_uni = 1 << 16,
                                                   .max_streams_bidi = 100,
                                                   .max_streams_uni = 100}},
      {"ping", Ignored{.type = 0x01}},
  };
  for (const auto& [name, frame] : qframes)
    write("qmux_frame", name, encode_frame(frame));
}

void media_formats() {
  using namespace vellora::media;
  Catalog screen;
  // The second rendition is half the first through the shifts: 960 by 540 at 1944000 bits per
  // second. The names come out as 0.avc3 and 1.avc3, and the patches below refer to them.
  for (std::uint32_t i = 0; i < 2; ++i) {
    VideoConfig v;
    v.codec = "avc3.640028";
    v.description = "0164001fffe1";
    v.coded_width = 1920 >> i;
    v.coded_height = 1080 >> i;
    v.display_aspect_width = 16;
    v.display_aspect_height = 9;
    v.bitrate = 3888000 >> i;
    v.framerate = 60;
    v.optimize_for_latency = true;
    v.jitter = 1.5;
    screen.video.emplace_back(std::to_string(i) + ".avc3", v);
  }
  screen.display = DisplaySize{1920, 1080};
  screen.rotation = 0;
  screen.flip = false;
  Catalog voice;
  AudioConfig a;
  a.broadcast = "voices/host.hang";
  a.codec = "opus";
  a.description = to_hex(std::string_view("OpusHead\x01\x01", 10));
  a.sample_rate = 48000;
  a.channels = 1;
  a.bitrate = 32000;
  voice.audio.emplace_back("audio", a);
  write("catalog", "screen", screen.to_json());
  write("catalog", "voice", voice.to_json());
  // Two patches, each led by a NUL. The NUL needs the constructor with a count, as a plain "\0"
  // would convert to an empty string. The first patch sets 1.avc3, which the screen catalog has,
  // to null and gives an object for 2.avc3, which it lacks; the second brings in audio, also
  // absent from it.
  const std::string patches =
      std::string("\0", 1) + R"({"video":{"renditions":{"1.avc3":null,"2.avc3":{"codec":"x"}}}})" +
      std::string("\0", 1) + R"({"audio":{"renditions":{"audio":{"channels":2}}}})";
  write("catalog", "screen_patched", screen.to_json() + patches);

  const std::vector<std::pair<std::string, std::string>> units = {
      {"baseline_320x240", "00 00 00 01 67 42 c0 1f da 05 07 e4 00 00 00 01 65 88 84 00"},
      {"high_1366x768_cropped", "00 00 00 01 67 64 00 28 ac b4 02 b0 30 f3 68"},
      {"high_scaling_list", "00 00 00 01 67 64 00 28 ad ff ff 80 b4 0a 0f c8"},
      {"scaling_delta_overflow", "00 00 01 67 64 00 ff ff e9 00 00 00 00 ff ff ff 00"},
      {"no_sps", "00 00 00 01 65 88"},
  };
  // The start codes stay in the bytes, since the target passes its input on as a whole Annex B
  // stream.
  for (const auto& [name, hex] : units)
    write("h264", name, from_hex(hex));

  // encode_legacy_frame here is the one from media, taking a timestamp and a payload. It shares
  // its name with the transport function used for the legacy_framing seeds.
  const Bytes payload{0, 0, 0, 1, 0x65};
  write("frame_container", "second", encode_legacy_frame(1000000, payload));
  write("frame_container", "end_marker", encode_legacy_frame(0, {}));
  // The timestamp is 2^62 - 1, or 4611686018427387903. The shift is done on a std::uint64_t
  // because a plain int is too narrow for it.
  write("frame_container", "latest", encode_legacy_frame((std::uint64_t{1} << 62) - 1, payload));
}

// The first byte picks the decoder: 0 a field section, 1 HTTP/3 frames, 2 capsules.
void h3_wire() {
  using namespace vellora::webtransport;
  // The kind must match the target's data[0] % 3, as listed above this function.
  auto with = [](std::uint8_t kind, const transport::Bytes& input) {
    transport::Bytes out{kind};
    out.insert(out.end(), input.begin(), input.end());
    return out;
  };
  write("h3_wire", "connect",
        with(0, encode_fields({{":method", "CONNECT"},
                               {":protocol", "webtransport"},
                               {":scheme", "https"},
                               {":authority", "127.0.0.1:4443"},
                               {":path", "/room?jwt=x"},
                               {"wt-available-protocols", "\"moq-lite-04\", \"moql\""}})));
  // The spaces only group the digits for reading and are dropped by from_hex; a group must hold an
  // even number of digits.
  write("h3_wire", "huffman", with(0, from_hex("0000 2f01 25a849e95ba97d7f 8925a849e95bb8e8b4bf")));
  write("h3_wire", "control",
        with(1, from_hex("0429 0180010000 0680004000 074064 3301 80ffd27701 ab60374201 "
                         "c000000af14839bb c00000004f96d4f9 c000000c097db332 0334282e 070100")));
  write("h3_wire", "request", with(1, from_hex("0103 0000d9 0005 6843 0200 00")));
  write("h3_wire", "capsules",
        with(2, encode_capsule(encode_close_session({.code = 7, .reason = "done"}))));
  // A reason of the most bytes allowed, none of them UTF-8: repaired, it grows threefold.
  Capsule broken_close{.type = capsule_type::close_session, .payload = transport::Bytes(4, 0)};
  // The fill value of resize goes only to the added bytes, so the four zero bytes of the close
  // code stay as they are and the reason after them is 0xff throughout.
  broken_close.payload.resize(4 + kMaxCloseReason, 0xff);
  write("h3_wire", "close_invalid_utf8", with(2, encode_capsule(broken_close)));
}

// The first byte picks the reader: 0 the feed, 1 a public key, 2 a signature file (then a NUL and
// the signed data), 3 versions (two, split at a NUL), 4 an EDID block, 5 base64.
void update_inputs() {
  using update::encode_base64;
  // The kind is a raw byte value and not a digit character: with(1, ...) starts with byte 0x01.
  auto with = [](char kind, std::string_view input) {
    return std::string(1, kind) + std::string(input);
  };
  // The key is fixed and Ed25519 signatures are deterministic, so running the tool again gives the
  // same signed seeds and leaves the committed files unchanged.
  const auto key = fuzz::seed_key();
  const std::string id(key.public_key.key_id.begin(), key.public_key.key_id.end());
  const std::string public_key(key.public_key.key.begin(), key.public_key.key.end());
  // Base64 is applied twice. The inner layer holds "Ed", the 8-byte key id and the 32-byte key, 42
  // bytes that become 56 characters; the outer layer wraps the whole two-line file.
  const std::string public_file = encode_base64("untrusted comment: minisign public key\n" +
                                                encode_base64("Ed" + id + public_key) + "\n");
  auto detached = [&](const std::string& message) {
    // The buffer must have its full size before the call, since libsodium writes exactly
    // crypto_sign_BYTES into it. That fixed size is also why the length output can be null.
    std::string out(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(out.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         key.secret.data());
    return out;
  };
  // Signed as the release tooling signs: the digest of the data (prehashed) or the data itself.
  auto signature_file = [&](std::string_view data, bool prehashed) {
    std::string message(data);
    if (prehashed) {
      // The 64 bytes are an unkeyed BLAKE2b digest, and they replace the data as the message to
      // sign.
      unsigned char digest[64];
      crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()),
                         data.size(), nullptr, 0);
      message.assign(reinterpret_cast<const char*>(digest), sizeof digest);
    }
    // Kept in a variable because it is used twice below, once as shown text and once as signed
    // text, and the two must agree byte for byte.
    const std::string trusted = "timestamp:1741338000\tfile:vellora\tversion:1.2.0";
    const std::string signature = detached(message);
    // The tag says which form was signed: "ED" for the digest, "Ed" for the data itself. With the
    // 8-byte id and the 64-byte signature that line holds 74 bytes before encoding. The last line
    // signs the first signature followed by the trusted comment, without its "trusted comment: "
    // label, which ties the comment to this signature.
    return encode_base64("untrusted comment: signature from minisign secret key\n" +
                         encode_base64((prehashed ? "ED" : "Ed") + id + signature) +
                         "\ntrusted comment: " + trusted + "\n" +
                         encode_base64(detached(signature + trusted)) + "\n");
  };
  const std::string signature = signature_file("vellora", true);
  // The signature goes into the JSON without escaping, which works because it is base64 and so
  // contains no quote or backslash.
  write("update_inputs", "feed",
        with(0, R"({"version":"v1.2.0","notes":"Faster.","pub_date":"2025-03-07T09:00:00Z",)"
                R"("url":"https://dl.example/vellora","signature":")" +
                    signature + R"("})"));
  write("update_inputs", "feed_nothing_newer", with(0, R"({"version":"0.24.0","notes":null})"));
  write("update_inputs", "public_key", with(1, public_file));
  // The data after the NUL has to be the same text that was given to signature_file, or the
  // signature would not match it. The NUL is built with a count because appending "\0" would add
  // nothing.
  write("update_inputs", "signature", with(2, signature) + std::string(1, '\0') + "vellora");
  write("update_inputs", "signature_legacy",
        with(2, signature_file("vellora", false)) + std::string(1, '\0') + "vellora");
  write("update_inputs", "versions",
        with(3, "1.2.3-beta.2+build.5") + std::string(1, '\0') + "1.2.3-beta.11");
  // The block has a fixed size of 128 bytes, and the two replacements below put in as many bytes
  // as they take out, so it keeps that size.
  std::string edid(128, '\0');
  const char header[] = "\x00\xff\xff\xff\xff\xff\xff\x00";
  // The explicit count is needed because the header begins with a NUL and would otherwise be taken
  // as an empty string.
  edid.replace(0, 8, header, 8);
  // Five tag bytes and thirteen characters of text, padded with a newline and a space, make the 18
  // bytes of one descriptor. The descriptors start at offset 54, so 54 + 18 = 72 is the second
  // one.
  const std::string name_descriptor = std::string("\0\0\0\xfc\0", 5) + "DELL U2720Q\n ";
  edid.replace(54 + 18, name_descriptor.size(), name_descriptor);
  write("update_inputs", "edid", std::string(1, 4) + edid);
  write("update_inputs", "base64", with(5, "aGVsbG8gd29ybGQ="));
}

// A peer's close: the first byte's low bit says the application closed, eight bytes of code
// (little-endian), then the reason.
void quic_peer() {
  // The layout follows the target, which ignores inputs under nine bytes: one for the flag and
  // eight for the code.
  auto close = [](bool application, std::uint64_t code, std::string_view reason) {
    std::string out(1, application ? '\1' : '\0');
    // The lowest byte goes first, so code 0x128 is written as 0x28, 0x01 and six zeros.
    for (int i = 0; i < 8; ++i)
      out.push_back(static_cast<char>(code >> (8 * i)));
    return out + std::string(reason);
  };
  write("quic_peer", "application_close", close(true, 7, "bye"));
  // With an empty reason this seed is exactly nine bytes, the shortest input the target reads.
  write("quic_peer", "handshake_alert", close(false, 0x128, ""));
  // The 0xff byte makes the reason invalid UTF-8, while the text reported for it must still be
  // valid. The space after it also ends the hex escape.
  write("quic_peer", "transport_error", close(false, 10, "bad \xff frame"));
}

}  // namespace

int main(int argc, char** argv) {
  // A wrong argument count stops here, before any folder is created.
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds <corpus folder>\n");
    return 2;
  }
  // This must precede the calls below, which build their paths from root. Among themselves they
  // share nothing else, so their order is free.
  root = argv[1];
  json_and_records();
  relay_messages();
  media_formats();
  h3_wire();
  update_inputs();
  quic_peer();
  return 0;
}
