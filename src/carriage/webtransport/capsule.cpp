#include "carriage/webtransport/capsule.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <tuple>

#include "base/unicode.hpp"
#include "carriage/webtransport/failure.hpp"
#include "carriage/webtransport/h3_frame.hpp"

namespace vellora::webtransport {
namespace {

constexpr std::uint64_t kFirstMapped = 0x52e4a40fa8db;
constexpr std::uint64_t kLastMapped = 0x52e5ac983162;

bool known(std::uint64_t type) {
  return type == capsule_type::close_session || type == capsule_type::drain_session;
}

// `reason` cut to the most a close capsule carries, backing off to the start of a character.
std::string fit_close_reason(std::string reason) {
  if (reason.size() > kMaxCloseReason) {
    std::size_t cut = kMaxCloseReason;
    while (cut > 0 && (static_cast<unsigned char>(reason[cut]) & 0xc0) == 0x80)
      --cut;
    reason.resize(cut);
  }
  return reason;
}

}  // namespace

Bytes uni_stream_header(std::uint64_t session_id) {
  Bytes out;
  transport::Writer(out).varint(stream_type::webtransport).varint(session_id);
  return out;
}

Bytes bidi_stream_header(std::uint64_t session_id) {
  Bytes out;
  transport::Writer(out).varint(frame_type::webtransport_stream).varint(session_id);
  return out;
}

Bytes encode_capsule(const Capsule& capsule) {
  Bytes out;
  transport::Writer(out).varint(capsule.type).varint(capsule.payload.size()).bytes(capsule.payload);
  return out;
}

void CapsuleParser::feed(ByteView chunk, std::vector<Capsule>& out) {
  std::size_t pos = 0;
  while (pos < chunk.size()) {
    if (!in_capsule_) {
      const auto header = header_.push(chunk[pos++]);
      if (!header)
        continue;
      std::tie(type_, remaining_) = *header;
      skip_ = !known(type_);
      if (!skip_ && remaining_ > kMaxCapsule) {
        throw H3Failure(H3Error::message_error,
                        fmt::format("a capsule of type {:#x} is {} bytes long", type_, remaining_));
      }
      in_capsule_ = true;
      payload_.clear();
    }
    const std::size_t take =
        static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, chunk.size() - pos));
    if (!skip_)
      payload_.insert(payload_.end(), chunk.begin() + static_cast<std::ptrdiff_t>(pos),
                      chunk.begin() + static_cast<std::ptrdiff_t>(pos + take));
    pos += take;
    remaining_ -= take;
    if (remaining_ == 0) {
      in_capsule_ = false;
      if (!skip_)
        out.push_back(Capsule{.type = type_, .payload = std::move(payload_)});
      payload_ = {};
    }
  }
}

Capsule encode_close_session(const CloseSession& close) {
  const std::string reason = fit_close_reason(close.reason);
  // Sized once and filled in place: growing a four-byte vector by the reason is what g++ 12's
  // bounds check misreads when the insert is inlined at -O2.
  Capsule capsule{.type = capsule_type::close_session};
  capsule.payload.resize(4 + reason.size());
  for (int i = 0; i < 4; ++i)
    capsule.payload[static_cast<std::size_t>(i)] =
        static_cast<std::uint8_t>(close.code >> (24 - 8 * i));
  std::ranges::copy(reason, capsule.payload.begin() + 4);
  return capsule;
}

CloseSession decode_close_session(ByteView payload) {
  if (payload.size() < 4)
    throw H3Failure(H3Error::message_error, "CLOSE_WEBTRANSPORT_SESSION lacks its error code");
  if (payload.size() - 4 > kMaxCloseReason) {
    throw H3Failure(H3Error::message_error,
                    "CLOSE_WEBTRANSPORT_SESSION carries a reason longer than 1024 bytes");
  }
  CloseSession close;
  close.code = (std::uint32_t{payload[0]} << 24) | (std::uint32_t{payload[1]} << 16) |
               (std::uint32_t{payload[2]} << 8) | std::uint32_t{payload[3]};
  // Repairing broken text makes it longer (one byte may become a three-byte U+FFFD); the repaired
  // reason still has to fit, so that it can be sent on as it reads.
  close.reason = fit_close_reason(unicode::sanitize_utf8(
      std::string_view(reinterpret_cast<const char*>(payload.data()) + 4, payload.size() - 4)));
  return close;
}

// Every 0x1f-th code of the range is a reserved (greasing) code, which the mapping steps over.
std::uint64_t to_http3_error(std::uint32_t code) {
  return kFirstMapped + code + code / 0x1e;
}

std::optional<std::uint32_t> from_http3_error(std::uint64_t code) {
  if (code < kFirstMapped || code > kLastMapped)
    return std::nullopt;
  const std::uint64_t shifted = code - kFirstMapped;
  if (shifted % 0x1f == 0x1e)
    return std::nullopt;
  return static_cast<std::uint32_t>(shifted - shifted / 0x1f);
}

}  // namespace vellora::webtransport
