// QMux frames and transport parameters: one frame per message. What decodes encodes back to a
// frame that decodes to the same value; only a close reason may come back shortened, since
// senders cut it to fit a message.
#include <cstddef>
#include <cstdint>
#include <variant>

#include "base/error.hpp"
#include "carriage/transport/qmux_frame.hpp"
#include "check.hpp"

using namespace vellora;
using namespace vellora::transport;
using namespace vellora::transport::qmux;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Frame frame;
  try {
    frame = decode_frame(fuzz::bytes(data, size));
  } catch (const FaultError&) {
    return 0;
  }
  Frame again;
  try {
    again = decode_frame(encode_frame(frame));
  } catch (const Error& e) {
    fuzz::mismatch(e.what());
  }
  if (auto* close = std::get_if<ConnectionClose>(&frame)) {
    auto* back = std::get_if<ConnectionClose>(&again);
    fuzz::require(back != nullptr, "a close frame decodes as another frame");
    fuzz::require(close->reason.starts_with(back->reason), "a close reason changes");
    fuzz::require(back->reason.size() == close->reason.size() || back->reason.size() <= 1024,
                  "a close reason is shortened below the cap");
    back->reason = close->reason;
  }
  fuzz::require(again == frame, "a frame decodes differently after encoding");
  return 0;
}
