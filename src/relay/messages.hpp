#pragma once
// The moq-lite control messages of versions 01 to 04, each as a plain struct with an encoder and a
// decoder of its body. Bodies travel as sized messages: a varint byte length, then the body.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "relay/bytes.hpp"

namespace vellora::relay {

enum class Version : std::uint64_t {
  lite01 = 0xff0dad01,
  lite02 = 0xff0dad02,
  lite03 = 0xff0dad03,
  lite04 = 0xff0dad04,
};

// Versions chosen by the subprotocol carry no SETUP exchange.
inline bool uses_setup(Version v) {
  return v == Version::lite01 || v == Version::lite02;
}
const char* version_name(Version v);
// The version an ALPN / WebSocket application protocol fixes; nullopt for "moql" or none.
std::optional<Version> version_from_alpn(std::string_view alpn);

// Bidirectional stream types (first varint on the stream).
enum class StreamType : std::uint64_t {
  session = 0,
  announce = 1,
  subscribe = 2,
  fetch = 3,
  probe = 4,
  goaway = 5,
  client_setup = 0x20,
  server_setup = 0x21,
};

// Unidirectional stream type of a group (written as one byte 0x00).
inline constexpr std::uint8_t kGroupStream = 0x00;

// Appends `body` to `out` as a sized message (varint length + body).
void append_message(Bytes& out, const Bytes& body);

struct SetupParam {
  std::uint64_t id = 0;
  std::uint64_t value = 0;  // even ids
  Bytes bytes;              // odd ids
  bool operator==(const SetupParam&) const = default;
};

// CLIENT_SETUP (0x20) and SERVER_SETUP (0x21) bodies; they travel with a u16 length.
struct ClientSetup {
  std::vector<std::uint64_t> versions;
  std::vector<SetupParam> params;
  Bytes encode() const;  // 0x20, u16 length, body
  static ClientSetup decode(ByteView body);
  bool operator==(const ClientSetup&) const = default;
};

struct ServerSetup {
  std::uint64_t version = 0;
  std::vector<SetupParam> params;
  Bytes encode() const;  // 0x21, u16 length, body
  static ServerSetup decode(ByteView body);
  bool operator==(const ServerSetup&) const = default;
};

struct AnnouncePlease {
  std::string prefix;
  std::uint64_t exclude_hop = 0;  // lite-04
  Bytes encode(Version v) const;
  static AnnouncePlease decode(ByteView body, Version v);
  bool operator==(const AnnouncePlease&) const = default;
};

// lite-01/02 only: every active suffix at the time of the request.
struct AnnounceInit {
  std::vector<std::string> suffixes;
  Bytes encode() const;
  static AnnounceInit decode(ByteView body);
  bool operator==(const AnnounceInit&) const = default;
};

struct Announce {
  bool active = false;
  std::string suffix;
  std::vector<std::uint64_t> hops;  // lite-03 sends only the count, lite-04 the ids
  Bytes encode(Version v) const;
  static Announce decode(ByteView body, Version v);
  bool operator==(const Announce&) const = default;
};

struct Subscribe {
  std::uint64_t id = 0;
  std::string broadcast;
  std::string track;
  std::uint8_t priority = 0;
  // lite-03+
  bool ordered = false;
  std::uint64_t max_latency_ms = 0;
  std::optional<std::uint64_t> start_group;
  std::optional<std::uint64_t> end_group;
  Bytes encode(Version v) const;
  static Subscribe decode(ByteView body, Version v);
  bool operator==(const Subscribe&) const = default;
};

struct SubscribeOk {
  std::uint8_t priority = 0;
  bool ordered = true;
  std::uint64_t max_latency_ms = 0;
  std::optional<std::uint64_t> start_group;
  std::optional<std::uint64_t> end_group;
  bool operator==(const SubscribeOk&) const = default;
};

struct SubscribeDrop {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t error = 0;
  bool operator==(const SubscribeDrop&) const = default;
};

// The answer on a subscribe stream. lite-03+ prefix it with a varint type (0 ok, 1 drop); the
// bytes returned here are complete (type and sized message).
Bytes encode_subscribe_ok(const SubscribeOk& ok, Version v);
Bytes encode_subscribe_drop(const SubscribeDrop& drop);

struct GroupHeader {
  std::uint64_t subscribe_id = 0;
  std::uint64_t sequence = 0;
  Bytes encode() const;
  static GroupHeader decode(ByteView body);
  bool operator==(const GroupHeader&) const = default;
};

struct Probe {
  std::uint64_t bitrate_bps = 0;
  std::uint64_t rtt_ms = 0;  // lite-04; 0 = unknown
  Bytes encode(Version v) const;
  static Probe decode(ByteView body, Version v);
  bool operator==(const Probe&) const = default;
};

}  // namespace vellora::relay
