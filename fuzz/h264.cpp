// The H.264 parameter-set reader on any access unit: it reads a picture size or refuses the
// input, and never reads outside it.
#include <cstddef>
#include <cstdint>

#include "base/error.hpp"
#include "check.hpp"
#include "media/h264.hpp"

using namespace vellora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto annexb = fuzz::bytes(data, size);
  (void)media::has_idr(annexb);
  try {
    const media::SpsInfo sps = media::parse_first_sps(annexb);
    fuzz::require(sps.codec().size() == 11, "a codec string is not avc3. and six digits");
  } catch (const Error&) {
  }
  return 0;
}
