// What reaches this side's own code from the QUIC library's callbacks and is read here: the
// peer's close (its kind, code and reason). The rest of a peer's input (transport parameters,
// frames) the library decodes itself, and the stream data it hands on is read by the HTTP/3 and
// relay decoders, which targets of their own cover. The text reported is valid UTF-8 whatever
// the reason's bytes, and keeps a valid reason as a peer's text is shown: whole up to its limit,
// cut after it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/unicode.hpp"
#include "carriage/quic/peer_close.hpp"
#include "check.hpp"

using namespace vellora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 9)
    return 0;
  std::uint64_t code = 0;
  std::memcpy(&code, data + 1, sizeof code);
  const bool application = (data[0] & 1) != 0;
  const std::string_view reason = fuzz::text(data + 9, size - 9);
  const std::string text = quic::peer_close_text(application, code, reason);
  fuzz::require(unicode::is_valid_utf8(text), "a close is reported as text that is not UTF-8");
  if (application && !reason.empty() && unicode::is_valid_utf8(reason))
    fuzz::require(text.ends_with(unicode::peer_text(reason)),
                  "a valid reason is not reported as its shown form");
  fuzz::require(text.size() < 400 + 4 * unicode::kPeerTextLimit,
                "a close is reported longer than a peer's text may be");
  return 0;
}
