/*
 * Writes HTTP/3 frames and cuts received stream data back into them, whatever the chunk borders.
 * FrameParser pushes header bytes into TypeLengthReader until type and length are known, then
 * hands out, gathers or skips the payload by type. Both keep their progress between calls, so one
 * parser serves one stream and needs its chunks in order. The SETTINGS and GOAWAY decoders work on
 * payloads that are already whole.
 */
#include "carriage/webtransport/h3_frame.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <tuple>

#include "carriage/webtransport/failure.hpp"

namespace vellora::webtransport {
namespace {

bool is_http2_frame(std::uint64_t type) {
  return type == 0x02 || type == 0x06 || type == 0x08 || type == 0x09;
}

// Decides which frames FrameParser gathers before handing them out. A type that is neither listed
// here nor DATA is skipped.
bool buffered_whole(std::uint64_t type) {
  switch (type) {
    case frame_type::headers:
    case frame_type::cancel_push:
    case frame_type::settings:
    case frame_type::push_promise:
    case frame_type::goaway:
    case frame_type::max_push_id:
      return true;
    default:
      return false;
  }
}

}  // namespace

Bytes encode_frame(std::uint64_t type, ByteView payload) {
  Bytes out;
  // Each of the two varints takes at most 8 bytes, so 16 covers the header without a second
  // allocation.
  out.reserve(payload.size() + 16);
  transport::Writer(out).varint(type).varint(payload.size()).bytes(payload);
  return out;
}

std::optional<std::uint64_t> Settings::get(std::uint64_t id) const {
  for (const auto& [key, value] : entries) {
    if (key == id)
      return value;
  }
  return std::nullopt;
}

Bytes encode_settings(const Settings& settings) {
  Bytes payload;
  transport::Writer w(payload);
  for (const auto& [id, value] : settings.entries)
    w.varint(id).varint(value);
  return encode_frame(frame_type::settings, payload);
}

Settings decode_settings(ByteView payload) {
  Settings settings;
  transport::Reader r(payload);
  try {
    while (!r.empty()) {
      const std::uint64_t id = r.varint();
      const std::uint64_t value = r.varint();
      if (id >= 0x02 && id <= 0x05) {
        throw H3Failure(H3Error::settings_error,
                        fmt::format("SETTINGS carries HTTP/2's setting {:#x}", id));
      }
      // Looked up before the pair is added, so each identifier occurs at most once in the result.
      if (settings.get(id)) {
        throw H3Failure(H3Error::settings_error,
                        fmt::format("SETTINGS repeats the setting {:#x}", id));
      }
      settings.entries.emplace_back(id, value);
    }
  } catch (const H3Failure&) {
    // H3Failure is itself an Error, so without this handler the next one would turn a settings
    // error into a frame error.
    throw;
  } catch (const Error&) {
    throw H3Failure(H3Error::frame_error, "SETTINGS ends in the middle of a setting");
  }
  return settings;
}

Bytes encode_goaway(std::uint64_t id) {
  return encode_frame(frame_type::goaway, transport::encode_varint(id));
}

std::uint64_t decode_goaway(ByteView payload) {
  try {
    transport::Reader r(payload);
    const std::uint64_t id = r.varint();
    r.expect_end();
    return id;
  } catch (const Error&) {
    throw H3Failure(H3Error::frame_error, "GOAWAY must hold exactly one identifier");
  }
}

std::optional<std::uint64_t> take_varint(Bytes& buffer) {
  if (buffer.empty())
    return std::nullopt;
  const std::size_t size = transport::varint_length_from_first(buffer[0]);
  // An incomplete varint stays in the buffer untouched, so the caller can append more bytes and
  // try again.
  if (buffer.size() < size)
    return std::nullopt;
  const std::uint64_t value = transport::decode_varint(buffer);
  buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size));
  return value;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> TypeLengthReader::push(std::uint8_t byte) {
  bytes_.push_back(byte);
  const std::size_t type_size = transport::varint_length_from_first(bytes_[0]);
  // The length's own size shows only in its first byte, which must be there before it is read. A
  // type of 1 and a length of 300 arrive as 01 41 2c: the first two pushes return nothing, the
  // third returns {1, 300}.
  if (bytes_.size() <= type_size)
    return std::nullopt;
  const std::size_t length_size = transport::varint_length_from_first(bytes_[type_size]);
  if (bytes_.size() < type_size + length_size)
    return std::nullopt;
  const std::uint64_t type = transport::decode_varint(bytes_);
  const std::uint64_t length = transport::decode_varint(ByteView(bytes_).subspan(type_size));
  bytes_.clear();
  return std::pair{type, length};
}

void FrameParser::feed(ByteView chunk, std::vector<Frame>& out) {
  std::size_t pos = 0;
  while (pos < chunk.size()) {
    if (!in_frame_) {
      const auto header = header_.push(chunk[pos++]);
      if (!header)
        continue;
      std::tie(type_, remaining_) = *header;
      if (is_http2_frame(type_)) {
        throw H3Failure(H3Error::frame_unexpected,
                        fmt::format("frame type {:#x} belongs to HTTP/2", type_));
      }
      const bool whole = buffered_whole(type_);
      // The length is only announced at this point, so the limit has to come before the reserve
      // below.
      if (whole && remaining_ > kMaxFramePayload) {
        throw H3Failure(H3Error::excessive_load,
                        fmt::format("a frame of type {:#x} is {} bytes long", type_, remaining_));
      }
      skip_ = !whole && type_ != frame_type::data;
      in_frame_ = true;
      payload_.clear();
      if (whole)
        payload_.reserve(static_cast<std::size_t>(remaining_));
    }
    // Reached in the same pass as the header, even at the end of the chunk. A frame of length 0
    // thus completes at once with a take of 0, instead of leaving the parser inside a frame until
    // more data comes.
    const std::size_t take =
        static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, chunk.size() - pos));
    ByteView piece = chunk.subspan(pos, take);
    pos += take;
    remaining_ -= take;
    if (type_ == frame_type::data) {
      if (!piece.empty())
        out.push_back(Frame{.type = type_, .payload = Bytes(piece.begin(), piece.end())});
    } else if (!skip_) {
      payload_.insert(payload_.end(), piece.begin(), piece.end());
    }
    // DATA pieces have already gone out above, so the end of a DATA frame adds nothing to the
    // output.
    if (remaining_ == 0) {
      in_frame_ = false;
      if (!skip_ && type_ != frame_type::data)
        out.push_back(Frame{.type = type_, .payload = std::move(payload_)});
      payload_ = {};
    }
  }
}

}  // namespace vellora::webtransport
