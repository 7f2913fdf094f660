/*
 * Turns a peer's close code and reason into one line of text. An application close is settled
 * first, so its code is never read as a transport code or a TLS alert.
 */
#include "carriage/quic/peer_close.hpp"

#include <fmt/format.h>
#include <gnutls/gnutls.h>

#include "base/unicode.hpp"

namespace vellora::quic {

std::string alert_text(unsigned alert) {
  const char* name = gnutls_alert_get_name(static_cast<gnutls_alert_description_t>(alert));
  // GnuTLS has no name for an unknown alert and returns null, so the number is shown instead.
  return name ? std::string(name) : fmt::format("alert {}", alert);
}

std::string peer_close_text(bool application, std::uint64_t code, std::string_view raw_reason) {
  const std::string reason = unicode::peer_text(raw_reason);
  if (application) {
    return reason.empty()
               ? fmt::format("the peer closed the connection (code {})", code)
               : fmt::format("the peer closed the connection (code {}): {}", code, reason);
  }
  // The low byte is the alert: 0x128 gives 0x28, alert 40. The reason is left out here.
  if (code >= 0x100 && code < 0x200)
    return fmt::format("the peer ended the handshake: {}",
                       alert_text(static_cast<unsigned>(code - 0x100)));
  if (code == 0)
    return "the peer closed the connection";
  return reason.empty()
             ? fmt::format("the peer closed the connection (transport error {})", code)
             : fmt::format("the peer closed the connection (transport error {}): {}", code, reason);
}

}  // namespace vellora::quic
