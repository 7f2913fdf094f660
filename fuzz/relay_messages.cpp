// The relay's control messages: the first byte picks the message and the protocol version, the
// rest is its body. What decodes encodes back to a message that decodes to the same value.
#include <cstddef>
#include <cstdint>

#include "base/error.hpp"
#include "carriage/transport/codec.hpp"
#include "check.hpp"
#include "relay/messages.hpp"

using namespace vellora;
using namespace vellora::transport;
using namespace vellora::relay;

namespace {

// The order matters: seeds.cpp puts the index of a version into the selector byte and lists the
// versions in this same order.
constexpr Version kVersions[] = {Version::lite01, Version::lite02, Version::lite03,
                                 Version::lite04};

// The body of a sized message (varint length, body), checking the length.
ByteView sized_body(const Bytes& message) {
  // decode_varint reports through used how many bytes the length took. With one length byte and
  // five body bytes, the length must read 5 = 6 - 1.
  std::size_t used = 0;
  const std::uint64_t length = decode_varint(message, &used);
  fuzz::require(length == message.size() - used, "a sized message's length is wrong");
  // The result is a view into message, so the caller must keep those bytes alive while decoding
  // it.
  return ByteView(message).subspan(used);
}

// The body of a setup message (type byte, u16 length, body).
ByteView setup_body(const Bytes& message) {
  // This has to come first, since the length below is read from bytes 1 and 2.
  fuzz::require(message.size() >= 3, "a setup message is cut short");
  // The high byte comes first: 0x01 then 0x02 gives 258. The type byte in front is skipped without
  // being compared.
  const std::size_t length = std::size_t{message[1]} << 8 | message[2];
  fuzz::require(length == message.size() - 3, "a setup message's length is wrong");
  return ByteView(message).subspan(3);
}

// The first decode stands outside the try blocks, so an Error from it reaches the entry point as
// refused input. After that the message is known to be readable, and an Error from encoding or
// from the second decode counts as a mismatch. body_of removes the framing that encode adds,
// because decode takes a bare body. T must be default-constructible for the second result.
template <class T, class Decode, class Encode>
void round_trip(ByteView body, Decode decode, Encode encode, ByteView (*body_of)(const Bytes&)) {
  const T first = decode(body);
  Bytes written;
  try {
    written = encode(first);
  } catch (const Error& e) {
    fuzz::mismatch(e.what());
  }
  T again;
  try {
    again = decode(body_of(written));
  } catch (const Error& e) {
    fuzz::mismatch(e.what());
  }
  fuzz::require(again == first, "a message decodes differently after encoding");
}

void decode(std::uint8_t selector, ByteView body) {
  // The low three bits pick the message and bits 4 and 5 the version; the other bits have no
  // effect. For example, 0x25 is message 5, Subscribe, read as lite03.
  const Version v = kVersions[(selector >> 4) % 4];
  switch (selector % 8) {
    case 0:
      round_trip<ClientSetup>(
          body, [](ByteView b) { return ClientSetup::decode(b); },
          [](const ClientSetup& m) { return m.encode(); }, setup_body);
      break;
    case 1:
      round_trip<ServerSetup>(
          body, [](ByteView b) { return ServerSetup::decode(b); },
          [](const ServerSetup& m) { return m.encode(); }, setup_body);
      break;
    case 2:
      // The lambdas for encoding and decoding capture the same v, since the wire form is tied to a
      // version and mixing two would not be a fair round trip.
      round_trip<AnnouncePlease>(
          body, [v](ByteView b) { return AnnouncePlease::decode(b, v); },
          [v](const AnnouncePlease& m) { return m.encode(v); }, sized_body);
      break;
    case 3:
      round_trip<AnnounceInit>(
          body, [](ByteView b) { return AnnounceInit::decode(b); },
          [](const AnnounceInit& m) { return m.encode(); }, sized_body);
      break;
    case 4:
      round_trip<Announce>(
          body, [v](ByteView b) { return Announce::decode(b, v); },
          [v](const Announce& m) { return m.encode(v); }, sized_body);
      break;
    case 5:
      round_trip<Subscribe>(
          body, [v](ByteView b) { return Subscribe::decode(b, v); },
          [v](const Subscribe& m) { return m.encode(v); }, sized_body);
      break;
    case 6:
      round_trip<GroupHeader>(
          body, [](ByteView b) { return GroupHeader::decode(b); },
          [](const GroupHeader& m) { return m.encode(); }, sized_body);
      break;
    case 7:
      round_trip<Probe>(
          body, [v](ByteView b) { return Probe::decode(b, v); },
          [v](const Probe& m) { return m.encode(v); }, sized_body);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  try {
    decode(data[0], fuzz::bytes(data + 1, size - 1));
  } catch (const Error&) {
  }
  return 0;
}
