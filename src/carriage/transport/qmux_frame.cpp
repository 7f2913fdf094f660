/*
 * Turns QUIC-style frames into message bytes and back, one frame per message. Encoding visits the
 * variant and writes the type varint followed by that frame's fields; decoding reads the type,
 * lets a switch build the matching struct, then insists that the message is used up. Plain Error
 * exceptions raised while parsing are turned into FaultError at the outer level, so the connection
 * has a code to close with. The functions share no state beyond the Reader or Writer passed along,
 * which means each helper must leave the reader exactly after what it parsed.
 */
#include "carriage/transport/qmux_frame.hpp"

#include <fmt/format.h>

#include "base/overloaded.hpp"
#include "base/unicode.hpp"

namespace vellora::transport::qmux {
namespace {

// The low three bits are flags, so one frame kind covers eight types: 0x0b, for example, is 0x08
// with the length and fin bits set and no offset.
constexpr std::uint64_t kStream = 0x08;  // 0x08..0x0f
constexpr std::uint64_t kStreamOff = 0x04;
constexpr std::uint64_t kStreamLen = 0x02;
constexpr std::uint64_t kStreamFin = 0x01;
constexpr std::uint64_t kResetStream = 0x04;
constexpr std::uint64_t kStopSending = 0x05;
constexpr std::uint64_t kMaxData = 0x10;
constexpr std::uint64_t kMaxStreamData = 0x11;
constexpr std::uint64_t kMaxStreamsBidi = 0x12;
constexpr std::uint64_t kMaxStreamsUni = 0x13;
constexpr std::uint64_t kDataBlocked = 0x14;
constexpr std::uint64_t kStreamDataBlocked = 0x15;
constexpr std::uint64_t kStreamsBlockedBidi = 0x16;
constexpr std::uint64_t kStreamsBlockedUni = 0x17;
constexpr std::uint64_t kTransportClose = 0x1c;
constexpr std::uint64_t kApplicationClose = 0x1d;
constexpr std::uint64_t kTransportParameters = 0x3f5153300d0a0d0a;

// Unscoped, so the ids convert to plain integers for writing and for the switch. New ids must stay
// below 64, because decode_parameters uses them as bit positions.
enum ParameterId : std::uint64_t {
  kInitialMaxData = 0x04,
  kInitialMaxStreamDataBidiLocal = 0x05,
  kInitialMaxStreamDataBidiRemote = 0x06,
  kInitialMaxStreamDataUni = 0x07,
  kInitialMaxStreamsBidi = 0x08,
  kInitialMaxStreamsUni = 0x09,
};

// Close reasons are capped so the frame fits one message; the cut does not split a character.
std::string_view fitting_reason(std::string_view reason) {
  constexpr std::size_t kMaxReason = 1024;
  if (reason.size() <= kMaxReason)
    return reason;
  // The byte at `end` is the first one dropped. While it is a UTF-8 continuation byte (10xxxxxx)
  // the cut lies inside a character, so it moves back to that character's lead byte. A three-byte
  // character at 1023 to 1025 makes `end` go from 1024 to 1023, and the character is dropped
  // whole.
  std::size_t end = kMaxReason;
  while (end > 0 && (static_cast<unsigned char>(reason[end]) & 0xc0) == 0x80)
    --end;
  return reason.substr(0, end);
}

void write_parameter(Writer& w, std::uint64_t id, std::uint64_t value) {
  // Zero is what a missing parameter means.
  if (value == 0)
    return;
  // Each parameter is id, length, value, where the length counts the encoded bytes of the value.
  // That lets a receiver step over ids it does not know.
  w.varint(id).varint(varint_size(value)).varint(value);
}

Bytes encode_parameters(const TransportParameters& p) {
  Bytes out;
  Writer w(out);
  // The order carries no meaning, since the decoder goes by id. With every limit zero the body is
  // empty, which decodes to the same zeros.
  write_parameter(w, kInitialMaxData, p.max_data);
  write_parameter(w, kInitialMaxStreamDataBidiLocal, p.max_stream_data_bidi_local);
  write_parameter(w, kInitialMaxStreamDataBidiRemote, p.max_stream_data_bidi_remote);
  write_parameter(w, kInitialMaxStreamDataUni, p.max_stream_data_uni);
  write_parameter(w, kInitialMaxStreamsBidi, p.max_streams_bidi);
  write_parameter(w, kInitialMaxStreamsUni, p.max_streams_uni);
  return out;
}

TransportParameters decode_parameters(ByteView body) {
  TransportParameters p;
  Reader r(body);
  // One bit per known id already read; id 0x04 sets bit 4, value 16.
  std::uint64_t seen = 0;
  while (!r.empty()) {
    const std::uint64_t id = r.varint();
    const std::uint64_t size = r.varint();
    if (size > r.remaining())
      throw FaultError(Fault::transport_parameter, "transport parameter cut short");
    // The value is taken from the reader before the id is looked at, so an unknown parameter is
    // already skipped when the switch moves on.
    ByteView raw = r.bytes(static_cast<std::size_t>(size));
    std::uint64_t* field = nullptr;
    switch (id) {
      case kInitialMaxData:
        field = &p.max_data;
        break;
      case kInitialMaxStreamDataBidiLocal:
        field = &p.max_stream_data_bidi_local;
        break;
      case kInitialMaxStreamDataBidiRemote:
        field = &p.max_stream_data_bidi_remote;
        break;
      case kInitialMaxStreamDataUni:
        field = &p.max_stream_data_uni;
        break;
      case kInitialMaxStreamsBidi:
        field = &p.max_streams_bidi;
        break;
      case kInitialMaxStreamsUni:
        field = &p.max_streams_uni;
        break;
      default:
        continue;  // parameters of later revisions
    }
    // Unknown ids have left through the `continue` above, which keeps the shift between 4 and 9.
    // It also means that repeats of unknown ids are not noticed.
    const std::uint64_t bit = std::uint64_t{1} << id;
    if (seen & bit)
      throw FaultError(Fault::transport_parameter,
                       fmt::format("transport parameter 0x{:x} given twice", id));
    seen |= bit;
    // A separate reader confines the number to its declared size: a two-byte value holding a
    // one-byte varint fails at expect_end instead of leaking into the next parameter.
    Reader value(raw);
    try {
      *field = value.varint();
      value.expect_end();
    } catch (const Error&) {
      throw FaultError(Fault::transport_parameter,
                       fmt::format("transport parameter 0x{:x} is not one number", id));
    }
  }
  return p;
}

std::string read_text(Reader& r, std::uint64_t size) {
  // The peer's bytes need not be valid UTF-8, so they are cleaned before becoming a string.
  ByteView raw = r.bytes(static_cast<std::size_t>(size));
  return unicode::sanitize_utf8(
      std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
}

// The application close comes in two shapes: code and reason, or (from older peers) code, an
// unused frame type and reason. The length that ends exactly at the message end tells them apart;
// the plain shape wins when both would fit.
ConnectionClose decode_application_close(Reader& r) {
  ConnectionClose c{.application = true};
  c.code = r.varint();
  // The plain shape is tried on a copy, leaving `r` just after the code if it does not fit. With
  // 02 'h' 'i' left, the size 2 equals the 2 bytes remaining. With 00 02 'h' 'i', the size 0 does
  // not match 3, so the 00 is read again as the frame type.
  Reader plain = r;
  const std::uint64_t size = plain.varint();
  if (size == plain.remaining()) {
    c.reason = read_text(plain, size);
    // Moves the caller's reader past the reason; otherwise the end check in decode_frame would
    // reject the message.
    r = plain;
    return c;
  }
  r.varint();  // the unused frame type
  const std::uint64_t older_size = r.varint();
  if (older_size != r.remaining())
    throw Error("close reason length does not match the message");
  c.reason = read_text(r, older_size);
  return c;
}

Frame decode_body(std::uint64_t type, Reader& r) {
  if (type >= kStream && type <= (kStream | kStreamOff | kStreamLen | kStreamFin)) {
    StreamData f;
    f.id = r.varint();
    // Without the flag the offset stays unset rather than zero, and QmuxStream::on_data then skips
    // its offset comparison.
    if (type & kStreamOff)
      f.offset = r.varint();
    ByteView data;
    if (type & kStreamLen) {
      const std::uint64_t size = r.varint();
      if (size > r.remaining())
        throw Error("stream data cut short");
      data = r.bytes(static_cast<std::size_t>(size));
    } else {
      // With no length field the data runs to the end of the message.
      data = r.rest();
    }
    f.data.assign(data.begin(), data.end());
    f.fin = (type & kStreamFin) != 0;
    return f;
  }
  switch (type) {
    case kResetStream: {
      ResetStream f;
      f.id = r.varint();
      f.code = r.varint();
      f.final_size = r.varint();
      return f;
    }
    case kStopSending: {
      StopSending f;
      f.id = r.varint();
      f.code = r.varint();
      return f;
    }
    case kTransportClose: {
      ConnectionClose f{.application = false};
      f.code = r.varint();
      f.frame_type = r.varint();
      const std::uint64_t size = r.varint();
      f.reason = read_text(r, size);
      return f;
    }
    case kApplicationClose:
      return decode_application_close(r);
    case kMaxData:
      return MaxData{.max = r.varint()};
    case kMaxStreamData: {
      MaxStreamData f;
      f.id = r.varint();
      f.max = r.varint();
      return f;
    }
    case kMaxStreamsBidi:
    case kMaxStreamsUni:
      return MaxStreams{.uni = type == kMaxStreamsUni, .max = r.varint()};
    case kDataBlocked:
      return DataBlocked{.limit = r.varint()};
    case kStreamDataBlocked: {
      StreamDataBlocked f;
      f.id = r.varint();
      f.limit = r.varint();
      return f;
    }
    case kStreamsBlockedBidi:
    case kStreamsBlockedUni:
      return StreamsBlocked{.uni = type == kStreamsBlockedUni, .limit = r.varint()};
    case kTransportParameters: {
      const std::uint64_t size = r.varint();
      if (size > r.remaining())
        throw Error("transport parameters cut short");
      return decode_parameters(r.bytes(static_cast<std::size_t>(size)));
    }
    default:
      // Using up the body lets an unknown type pass the end check in decode_frame.
      r.rest();
      return Ignored{.type = type};
  }
}

}  // namespace

Bytes encode_frame(const Frame& frame) {
  Bytes out;
  Writer w(out);
  std::visit(
      Overloaded{
          [&](const StreamData& f) {
            // The length is always written, even though the data ends the message; fin and offset
            // only add their flag bits.
            std::uint64_t type = kStream | kStreamLen | (f.fin ? kStreamFin : 0);
            if (f.offset)
              type |= kStreamOff;
            // Room for the largest header: type 1, id 8, offset 8 and length 2 bytes make 19 for
            // payloads up to kMaxPayload.
            out.reserve(24 + f.data.size());
            w.varint(type).varint(f.id);
            if (f.offset)
              w.varint(*f.offset);
            w.varint(f.data.size()).bytes(f.data);
          },
          [&](const ResetStream& f) {
            w.varint(kResetStream).varint(f.id).varint(f.code).varint(f.final_size);
          },
          [&](const StopSending& f) { w.varint(kStopSending).varint(f.id).varint(f.code); },
          [&](const ConnectionClose& f) {
            // The application form leaves out frame_type, giving the plain shape that
            // decode_application_close tries first.
            if (f.application)
              w.varint(kApplicationClose).varint(f.code);
            else
              w.varint(kTransportClose).varint(f.code).varint(f.frame_type);
            w.string(fitting_reason(f.reason));
          },
          [&](const MaxData& f) { w.varint(kMaxData).varint(f.max); },
          [&](const MaxStreamData& f) { w.varint(kMaxStreamData).varint(f.id).varint(f.max); },
          [&](const MaxStreams& f) {
            w.varint(f.uni ? kMaxStreamsUni : kMaxStreamsBidi).varint(f.max);
          },
          [&](const DataBlocked& f) { w.varint(kDataBlocked).varint(f.limit); },
          [&](const StreamDataBlocked& f) {
            w.varint(kStreamDataBlocked).varint(f.id).varint(f.limit);
          },
          [&](const StreamsBlocked& f) {
            w.varint(f.uni ? kStreamsBlockedUni : kStreamsBlockedBidi).varint(f.limit);
          },
          [&](const TransportParameters& f) {
            // Encoded separately first, because its length goes in front of it.
            Bytes body = encode_parameters(f);
            w.varint(kTransportParameters).varint(body.size()).bytes(body);
          },
          [&](const Ignored& f) { w.varint(f.type); },
      },
      frame);
  return out;
}

Frame decode_frame(ByteView message) {
  if (message.size() > kMaxMessage) {
    throw FaultError(
        Fault::frame_encoding,
        fmt::format("a frame of {} bytes is over the limit of {}", message.size(), kMaxMessage));
  }
  // Kept outside the try block so the error text can name the type; it is still 0 when reading the
  // type itself failed.
  std::uint64_t type = 0;
  try {
    Reader r(message);
    type = r.varint();
    Frame frame = decode_body(type, r);
    // Leftover bytes are an error, which is what holds a message to a single frame.
    r.expect_end();
    return frame;
  } catch (const FaultError&) {
    // FaultError is itself an Error, so this handler must come first. Otherwise a
    // transport_parameter fault would be rewrapped as frame_encoding and lose its code.
    throw;
  } catch (const Error& e) {
    throw FaultError(Fault::frame_encoding,
                     fmt::format("malformed frame of type 0x{:x}: {}", type, e.text()));
  }
}

}  // namespace vellora::transport::qmux
