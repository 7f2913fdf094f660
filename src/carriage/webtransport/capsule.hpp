#pragma once
// What WebTransport over HTTP/3 adds to the wire: the varints that tie a stream to a session,
// the capsules on the session's CONNECT stream (RFC 9297), and the mapping of its application
// error codes into HTTP/3's code space.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "carriage/transport/codec.hpp"
#include "carriage/webtransport/h3_frame.hpp"

namespace vellora::webtransport {

using transport::Bytes;
using transport::ByteView;

// A unidirectional stream of a session starts with its type and the session id; a bidirectional
// one with the WEBTRANSPORT_STREAM signal and the session id.
Bytes uni_stream_header(std::uint64_t session_id);
Bytes bidi_stream_header(std::uint64_t session_id);

namespace capsule_type {
inline constexpr std::uint64_t close_session = 0x2843;
inline constexpr std::uint64_t drain_session = 0x78ae;
}  // namespace capsule_type

struct Capsule {
  std::uint64_t type = 0;
  Bytes payload;
  bool operator==(const Capsule&) const = default;
};
Bytes encode_capsule(const Capsule& capsule);

// The largest capsule this side reads; bigger ones of unknown type are skipped, of known type
// refused.
inline constexpr std::size_t kMaxCapsule = 16 * 1024;

// Splits the CONNECT stream's data into capsules as it arrives.
class CapsuleParser {
 public:
  // Fails with H3Failure (message error) on a known capsule larger than kMaxCapsule.
  void feed(ByteView chunk, std::vector<Capsule>& out);
  bool at_boundary() const { return !in_capsule_ && header_.empty(); }

 private:
  TypeLengthReader header_;
  bool in_capsule_ = false;
  bool skip_ = false;
  std::uint64_t type_ = 0;
  std::uint64_t remaining_ = 0;
  Bytes payload_;
};

struct CloseSession {
  std::uint32_t code = 0;
  std::string reason;
  bool operator==(const CloseSession&) const = default;
};
// The reason is cut to 1024 bytes (at a character boundary), the most the peer accepts.
Capsule encode_close_session(const CloseSession& close);
// Fails with H3Failure (message error) on a payload shorter than the code or a reason longer than
// 1024 bytes; a reason that is not UTF-8 is repaired, then cut as when encoding.
CloseSession decode_close_session(ByteView payload);

inline constexpr std::size_t kMaxCloseReason = 1024;

// Application error codes of a session's streams, in HTTP/3's code space and back; codes from
// outside the session's range answer nullopt.
std::uint64_t to_http3_error(std::uint32_t code);
std::optional<std::uint32_t> from_http3_error(std::uint64_t code);

}  // namespace vellora::webtransport
