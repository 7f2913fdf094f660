/*
 * Turns the control messages into wire bytes and back. An encoder returns a complete message,
 * length prefix included, while a decoder takes the body alone, so the caller must already have
 * split off the type and length. Most encoders go through sized, and the two setup messages go
 * through setup_frame. The version decides which trailing fields are present, so both directions
 * must be given the same one. Decoders leave absent fields at their struct defaults and throw
 * Error when a limit is broken.
 */
#include "relay/messages.hpp"

#include <fmt/format.h>

#include "base/error.hpp"

namespace vellora::relay {
namespace {

constexpr std::size_t kMaxHops = 256;
constexpr std::size_t kMaxListLength = 65536;

bool is_lite012(Version v) {
  return v == Version::lite01 || v == Version::lite02;
}

// The length field is a u16, so a longer body is refused before the cast: 65536 would otherwise be
// written as 0.
Bytes setup_frame(std::uint8_t type, const Bytes& body) {
  if (body.size() > 0xffff)
    throw Error("setup message too large");
  Bytes out;
  Writer w(out);
  w.varint(type).u16(static_cast<std::uint16_t>(body.size())).bytes(body);
  return out;
}

// The parity of the id selects the form, and read_params relies on the same rule. Id 2 is followed
// by its value as one varint, id 3 by a byte length and that many bytes. The field that does not
// belong to the id's parity is not sent.
void write_params(Writer& w, const std::vector<SetupParam>& params) {
  w.varint(params.size());
  for (const auto& p : params) {
    w.varint(p.id);
    if (p.id % 2 == 0) {
      w.varint(p.value);
    } else {
      w.varint(p.bytes.size()).bytes(p.bytes);
    }
  }
}

std::vector<SetupParam> read_params(Reader& r) {
  std::uint64_t count = r.varint();
  if (count > kMaxListLength)
    throw Error("too many setup parameters");
  std::vector<SetupParam> params;
  for (std::uint64_t i = 0; i < count; ++i) {
    SetupParam p;
    p.id = r.varint();
    if (p.id % 2 == 0) {
      p.value = r.varint();
    } else {
      std::uint64_t size = r.varint();
      // Compared as 64-bit numbers before the cast, so an oversized length cannot be cut down to a
      // small one where size_t is narrower.
      if (size > r.remaining())
        throw Error("message ended early");
      ByteView data = r.bytes(static_cast<std::size_t>(size));
      p.bytes.assign(data.begin(), data.end());
    }
    params.push_back(std::move(p));
  }
  return params;
}

// Shifts the number up by one so that 0 can stand for no bound: group 0 travels as 1, group 5 as
// 6. read_group_bound undoes the shift.
void write_group_bound(Writer& w, const std::optional<std::uint64_t>& group) {
  w.varint(group ? *group + 1 : 0);
}

std::optional<std::uint64_t> read_group_bound(Reader& r) {
  std::uint64_t v = r.varint();
  if (v == 0)
    return std::nullopt;
  return v - 1;
}

// Collects the body in a buffer of its own first, because the length goes in front and is known
// only once write_body has run.
template <typename F>
Bytes sized(F&& write_body) {
  Bytes body;
  Writer w(body);
  write_body(w);
  Bytes out;
  append_message(out, body);
  return out;
}

}  // namespace

const char* version_name(Version v) {
  switch (v) {
    case Version::lite01:
      return "moq-lite-01";
    case Version::lite02:
      return "moq-lite-02";
    case Version::lite03:
      return "moq-lite-03";
    case Version::lite04:
      return "moq-lite-04";
  }
  // Reached when the enum holds a number outside its named values, for example after a cast from
  // an integer.
  return "moq-lite-unknown";
}

// The two versions that use a SETUP exchange are not matched here, so their names give nullopt
// too.
std::optional<Version> version_from_alpn(std::string_view alpn) {
  if (alpn == "moq-lite-03")
    return Version::lite03;
  if (alpn == "moq-lite-04")
    return Version::lite04;
  return std::nullopt;
}

void append_message(Bytes& out, const Bytes& body) {
  Writer w(out);
  w.varint(body.size()).bytes(body);
}

Bytes ClientSetup::encode() const {
  Bytes body;
  Writer w(body);
  w.varint(versions.size());
  for (auto v : versions)
    w.varint(v);
  write_params(w, params);
  return setup_frame(0x20, body);
}

// Version numbers are kept as raw integers, unknown ones included; choosing among them is left to
// the caller.
ClientSetup ClientSetup::decode(ByteView body) {
  Reader r(body);
  ClientSetup out;
  std::uint64_t count = r.varint();
  if (count > kMaxListLength)
    throw Error("too many versions");
  for (std::uint64_t i = 0; i < count; ++i)
    out.versions.push_back(r.varint());
  out.params = read_params(r);
  r.expect_end();
  return out;
}

Bytes ServerSetup::encode() const {
  Bytes body;
  Writer w(body);
  w.varint(version);
  write_params(w, params);
  return setup_frame(0x21, body);
}

ServerSetup ServerSetup::decode(ByteView body) {
  Reader r(body);
  ServerSetup out;
  out.version = r.varint();
  out.params = read_params(r);
  r.expect_end();
  return out;
}

Bytes AnnouncePlease::encode(Version v) const {
  return sized([&](Writer& w) {
    w.string(prefix);
    if (v == Version::lite04)
      w.varint(exclude_hop);
  });
}

AnnouncePlease AnnouncePlease::decode(ByteView body, Version v) {
  Reader r(body);
  AnnouncePlease out;
  out.prefix = r.string();
  if (v == Version::lite04)
    out.exclude_hop = r.varint();
  r.expect_end();
  return out;
}

Bytes AnnounceInit::encode() const {
  return sized([&](Writer& w) {
    w.varint(suffixes.size());
    for (const auto& s : suffixes)
      w.string(s);
  });
}

AnnounceInit AnnounceInit::decode(ByteView body) {
  Reader r(body);
  AnnounceInit out;
  std::uint64_t count = r.varint();
  if (count > kMaxListLength)
    throw Error("too many announced broadcasts");
  for (std::uint64_t i = 0; i < count; ++i)
    out.suffixes.push_back(r.string());
  r.expect_end();
  return out;
}

Bytes Announce::encode(Version v) const {
  return sized([&](Writer& w) {
    w.boolean(active).string(suffix);
    // With hops {7, 9}, lite-03 writes 2, lite-04 writes 2, 7, 9, and the older versions write
    // nothing.
    if (v == Version::lite03) {
      w.varint(hops.size());
    } else if (v == Version::lite04) {
      w.varint(hops.size());
      for (auto h : hops)
        w.varint(h);
    }
  });
}

Announce Announce::decode(ByteView body, Version v) {
  Reader r(body);
  Announce out;
  out.active = r.boolean();
  out.suffix = r.string();
  if (!is_lite012(v)) {
    std::uint64_t count = r.varint();
    // Checked before the vector grows, so a huge count cannot force a huge allocation. 256 hops
    // pass, 257 do not.
    if (count > kMaxHops)
      throw Error(fmt::format("hop count {} exceeds maximum {}", count, kMaxHops));
    if (v == Version::lite03) {
      // The ids are unknown, so zeros fill the list: hops.size() is still the real distance, but
      // the entries must not be compared as ids.
      out.hops.assign(static_cast<std::size_t>(count), 0);
    } else {
      for (std::uint64_t i = 0; i < count; ++i)
        out.hops.push_back(r.varint());
    }
  }
  r.expect_end();
  return out;
}

Bytes Subscribe::encode(Version v) const {
  return sized([&](Writer& w) {
    w.varint(id).string(broadcast).string(track).u8(priority);
    if (!is_lite012(v)) {
      w.boolean(ordered).varint(max_latency_ms);
      write_group_bound(w, start_group);
      write_group_bound(w, end_group);
    }
  });
}

Subscribe Subscribe::decode(ByteView body, Version v) {
  Reader r(body);
  Subscribe out;
  out.id = r.varint();
  out.broadcast = r.string();
  out.track = r.string();
  out.priority = r.u8();
  if (!is_lite012(v)) {
    out.ordered = r.boolean();
    out.max_latency_ms = r.varint();
    out.start_group = read_group_bound(r);
    out.end_group = read_group_bound(r);
  }
  r.expect_end();
  return out;
}

// The answer differs by version: lite-01 sends a sized message holding the priority byte, lite-02
// a sized message with an empty body, and later ones a type followed by all the fields.
Bytes encode_subscribe_ok(const SubscribeOk& ok, Version v) {
  switch (v) {
    case Version::lite01:
      return sized([&](Writer& w) { w.u8(ok.priority); });
    case Version::lite02:
      return sized([](Writer&) {});
    case Version::lite03:
    case Version::lite04:
      break;
  }
  Bytes out;
  // The type stands outside the sized message, so the length that follows does not count it.
  Writer(out).varint(0);
  Bytes msg = sized([&](Writer& w) {
    w.u8(ok.priority).boolean(ok.ordered).varint(ok.max_latency_ms);
    write_group_bound(w, ok.start_group);
    write_group_bound(w, ok.end_group);
  });
  out.insert(out.end(), msg.begin(), msg.end());
  return out;
}

// Writes type 1 whatever the session speaks, so it fits only versions whose answers start with a
// type.
Bytes encode_subscribe_drop(const SubscribeDrop& drop) {
  Bytes out;
  Writer(out).varint(1);
  Bytes msg = sized([&](Writer& w) { w.varint(drop.start).varint(drop.end).varint(drop.error); });
  out.insert(out.end(), msg.begin(), msg.end());
  return out;
}

Bytes GroupHeader::encode() const {
  return sized([&](Writer& w) { w.varint(subscribe_id).varint(sequence); });
}

GroupHeader GroupHeader::decode(ByteView body) {
  Reader r(body);
  GroupHeader out;
  out.subscribe_id = r.varint();
  out.sequence = r.varint();
  r.expect_end();
  return out;
}

// For lite-03 the round-trip time is left out, and decode then reports 0.
Bytes Probe::encode(Version v) const {
  if (is_lite012(v))
    throw Error("probe not supported for this version");
  return sized([&](Writer& w) {
    w.varint(bitrate_bps);
    if (v == Version::lite04)
      w.varint(rtt_ms);
  });
}

Probe Probe::decode(ByteView body, Version v) {
  if (is_lite012(v))
    throw Error("probe not supported for this version");
  Reader r(body);
  Probe out;
  out.bitrate_bps = r.varint();
  if (v == Version::lite04)
    out.rtt_ms = r.varint();
  r.expect_end();
  return out;
}

}  // namespace vellora::relay
