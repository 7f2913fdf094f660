// The legacy stream framing of the WebSocket carriage: one frame per message. What decodes
// encodes back to the same bytes' meaning.
#include <cstddef>
#include <cstdint>

#include "base/error.hpp"
#include "carriage/transport/framing.hpp"
#include "check.hpp"

using namespace vellora;
using namespace vellora::transport;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  StreamFrame frame;
  try {
    frame = decode_legacy_frame(fuzz::bytes(data, size));
  } catch (const Error&) {
    return 0;
  }
  try {
    fuzz::require(decode_legacy_frame(encode_legacy_frame(frame)) == frame,
                  "a frame decodes differently after encoding");
  } catch (const Error& e) {
    fuzz::mismatch(e.what());
  }
  return 0;
}
