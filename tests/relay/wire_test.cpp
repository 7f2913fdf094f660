// Encoders and decoders of the relay protocol against byte traces seen on the wire.
#include <gtest/gtest.h>

#include <string>

#include "base/error.hpp"
#include "carriage/transport/codec.hpp"
#include "carriage/transport/hex.hpp"
#include "relay/messages.hpp"
#include "relay/model.hpp"

namespace vellora::relay {
namespace {

using transport::testing::hex;

Bytes text(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Strips the varint length of a sized message and checks it.
Bytes body_of(const Bytes& sized) {
  std::size_t used = 0;
  const std::uint64_t size = decode_varint(sized, &used);
  EXPECT_EQ(size, sized.size() - used);
  return Bytes(sized.begin() + static_cast<std::ptrdiff_t>(used), sized.end());
}

const Bytes kImpl = text("moq-lite-js");

TEST(Setup, MatchesTheObservedClientAndServerSetup) {
  ClientSetup client{.versions = {0xff0dad02, 0xff0dad01, 0xff00000e},
                     .params = {{.id = 2, .value = 42069}, {.id = 7, .bytes = kImpl}}};
  const Bytes client_wire =
      cat({hex("20 00 2c 03 c0 00 00 00 ff 0d ad 02 c0 00 00 00 ff 0d ad 01 c0 00 00 00 ff 00 00 0e"
               "02 02 80 00 a4 55 07 0b"),
           kImpl});
  EXPECT_EQ(client.encode(), client_wire);
  EXPECT_EQ(ClientSetup::decode(Bytes(client_wire.begin() + 3, client_wire.end())), client);

  ServerSetup server{.version = 0xff0dad02,
                     .params = {{.id = 2, .value = 42069}, {.id = 7, .bytes = kImpl}}};
  const Bytes server_wire =
      cat({hex("21 00 1b c0 00 00 00 ff 0d ad 02 02 02 80 00 a4 55 07 0b"), kImpl});
  EXPECT_EQ(server.encode(), server_wire);
  EXPECT_EQ(ServerSetup::decode(Bytes(server_wire.begin() + 3, server_wire.end())), server);
}

TEST(Subscribe, MatchesTheObservedLite04RequestAndAnswer) {
  Subscribe request{.id = 0, .broadcast = "s1.hang", .track = "catalog.json", .priority = 100};
  const Bytes wire = cat(
      {hex("1b 00 07"), text("s1.hang"), hex("0c"), text("catalog.json"), hex("64 00 00 00 00")});
  EXPECT_EQ(request.encode(Version::lite04), wire);
  EXPECT_EQ(Subscribe::decode(body_of(wire), Version::lite04), request);
  EXPECT_EQ(encode_subscribe_ok(SubscribeOk{.priority = 100}, Version::lite04),
            hex("00 05 64 01 00 00 00"));

  // lite-01/02 stop after the priority; their answers are the priority alone, or empty.
  const Bytes short_wire =
      cat({hex("17 00 07"), text("s1.hang"), hex("0c"), text("catalog.json"), hex("64")});
  EXPECT_EQ(request.encode(Version::lite02), short_wire);
  EXPECT_EQ(encode_subscribe_ok(SubscribeOk{.priority = 100}, Version::lite02), hex("00"));
  EXPECT_EQ(encode_subscribe_ok(SubscribeOk{.priority = 100}, Version::lite01), hex("01 64"));

  // Group bounds travel as value + 1, with 0 for none.
  Subscribe ranged = request;
  ranged.start_group = 0;
  ranged.end_group = 9;
  EXPECT_EQ(Subscribe::decode(body_of(ranged.encode(Version::lite03)), Version::lite03), ranged);
  EXPECT_EQ(encode_subscribe_drop({.start = 1, .end = 2, .error = 3}), hex("01 03 01 02 03"));
}

TEST(Announce, EncodesPerVersion) {
  struct Case {
    Version version;
    Announce message;
    Bytes wire;
  };
  const Case cases[] = {
      {Version::lite02,
       {.active = true, .suffix = "v1.hang"},
       cat({hex("09 01 07"), text("v1.hang")})},
      {Version::lite03,
       {.active = false, .suffix = "v1.hang"},
       cat({hex("0a 00 07"), text("v1.hang"), hex("00")})},
      {Version::lite04,
       {.active = true, .suffix = "a", .hops = {5, 7}},
       cat({hex("06 01 01"), text("a"), hex("02 05 07")})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.message.encode(c.version), c.wire);
    EXPECT_EQ(Announce::decode(body_of(c.wire), c.version), c.message);
  }
  EXPECT_EQ(AnnouncePlease{.prefix = "voices"}.encode(Version::lite02),
            cat({hex("07 06"), text("voices")}));
  EXPECT_EQ((AnnouncePlease{.prefix = "voices", .exclude_hop = 3}.encode(Version::lite04)),
            cat({hex("08 06"), text("voices"), hex("03")}));
  AnnounceInit init{.suffixes = {"s1.hang", "voices/host.hang"}};
  EXPECT_EQ(AnnounceInit::decode(body_of(init.encode())), init);
  // A body with a byte left over is refused.
  EXPECT_THROW(Announce::decode(hex("01 00 00"), Version::lite02), Error);
}

TEST(Group, MatchesTheObservedHeaderAndProbeLayouts) {
  EXPECT_EQ((GroupHeader{.subscribe_id = 0, .sequence = 0}.encode()), hex("02 00 00"));
  EXPECT_EQ(GroupHeader::decode(hex("00 40 c8")),
            (GroupHeader{.subscribe_id = 0, .sequence = 200}));
  EXPECT_EQ((Probe{.bitrate_bps = 1000, .rtt_ms = 20}.encode(Version::lite04)), hex("03 43 e8 14"));
  EXPECT_EQ((Probe{.bitrate_bps = 1000}.encode(Version::lite03)), hex("02 43 e8"));
  EXPECT_THROW(Probe{}.encode(Version::lite02), Error);
}

TEST(Paths, MatchPrefixesPerSegment) {
  struct Case {
    const char* prefix;
    const char* path;
    std::optional<std::string> suffix;
  };
  const Case cases[] = {
      {"", "s1.hang", "s1.hang"},
      {"voices", "voices/a.hang", "a.hang"},
      {"voices", "voicesx/a.hang", std::nullopt},
      {"voices", "voices", ""},
      {"voices/a", "voices/a.hang", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(strip_prefix(c.prefix, c.path), c.suffix) << c.path;
  EXPECT_TRUE(valid_path("camera/host.hang"));
  for (const char* bad : {"", "/a", "a/", "a//b"})
    EXPECT_FALSE(valid_path(bad)) << bad;
  EXPECT_EQ(join_path("voices", "v1.hang"), "voices/v1.hang");
  EXPECT_EQ(join_path("", "v1.hang"), "v1.hang");
}

}  // namespace
}  // namespace vellora::relay
