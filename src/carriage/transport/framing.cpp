/*
 * Converts stream frames to and from the legacy framing, where one message holds exactly one
 * frame. Stream data and close reasons carry no length of their own and run to the end of the
 * message.
 */
#include "carriage/transport/framing.hpp"

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/unicode.hpp"

namespace vellora::transport {

Bytes encode_legacy_frame(const StreamFrame& frame) {
  Bytes out;
  Writer w(out);
  switch (frame.type) {
    case FrameType::stream:
      out.reserve(1 + 8 + frame.data.size());
      // The end of the stream is part of the type byte: "hi" as the last data on stream 4 becomes
      // 09 04 68 69.
      w.u8(frame.fin ? 0x09 : 0x08).varint(frame.id).bytes(frame.data);
      break;
    case FrameType::reset_stream:
      w.u8(0x04).varint(frame.id).varint(frame.code);
      break;
    case FrameType::stop_sending:
      w.u8(0x05).varint(frame.id).varint(frame.code);
      break;
    case FrameType::close:
      w.u8(0x1d).varint(frame.code);
      out.insert(out.end(), frame.reason.begin(), frame.reason.end());
      break;
  }
  return out;
}

StreamFrame decode_legacy_frame(ByteView message) {
  Reader r(message);
  StreamFrame f;
  std::uint8_t type = r.u8();
  switch (type) {
    case 0x08:
    case 0x09: {
      f.type = FrameType::stream;
      f.fin = type == 0x09;
      f.id = r.varint();
      ByteView data = r.rest();
      // Copied, because the view points into `message`, which the frame may outlive.
      f.data.assign(data.begin(), data.end());
      break;
    }
    case 0x04:
      f.type = FrameType::reset_stream;
      f.id = r.varint();
      f.code = r.varint();
      // Both fields carry their own length, so leftover bytes mean a malformed frame and throw.
      r.expect_end();
      break;
    case 0x05:
      f.type = FrameType::stop_sending;
      f.id = r.varint();
      f.code = r.varint();
      r.expect_end();
      break;
    case 0x1d: {
      f.type = FrameType::close;
      f.code = r.varint();
      ByteView reason = r.rest();
      f.reason = unicode::sanitize_utf8(
          std::string_view(reinterpret_cast<const char*>(reason.data()), reason.size()));
      break;
    }
    default:
      throw Error(fmt::format("unknown frame type 0x{:02x}", type));
  }
  return f;
}

}  // namespace vellora::transport
