// The legacy frame container: a timestamp and the payload. What decodes encodes back to the same
// timestamp and payload.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "base/error.hpp"
#include "check.hpp"
#include "media/legacy.hpp"

using namespace vellora;
using namespace vellora::media;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  LegacyFrame frame;
  try {
    frame = decode_legacy_frame(fuzz::bytes(data, size));
  } catch (const Error&) {
    return 0;
  }
  try {
    const Bytes written = encode_legacy_frame(frame.timestamp_us, frame.payload);
    const LegacyFrame again = decode_legacy_frame(written);
    fuzz::require(again.timestamp_us == frame.timestamp_us, "a timestamp changes");
    fuzz::require(std::ranges::equal(again.payload, frame.payload), "a payload changes");
  } catch (const Error& e) {
    fuzz::mismatch(e.what());
  }
  return 0;
}
