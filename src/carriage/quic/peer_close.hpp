#pragma once
// What the peer said when it closed a QUIC connection, as this side reports it. The reason is the
// peer's own text, so it is repaired to UTF-8 before it reaches an error or a log line.
#include <cstdint>
#include <string>
#include <string_view>

namespace vellora::quic {

// The name of a TLS alert.
std::string alert_text(unsigned alert);

// `application`: the close came from the peer's application (its code is the application's), not
// from its QUIC layer (whose codes 0x100-0x1ff carry a TLS alert).
std::string peer_close_text(bool application, std::uint64_t code, std::string_view reason);

}  // namespace vellora::quic
