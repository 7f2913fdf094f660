/*
 * Turns the chunks of a stream into whole protocol values. A read awaits fill(), which appends
 * chunks to buffer_ until enough unread bytes follow pos_, then decodes there and moves pos_ past
 * the value. The reads share both fields, so one must finish before the next starts.
 */
#include "relay/stream_reader.hpp"

#include "base/error.hpp"

namespace vellora::relay {
namespace {
// Messages of this protocol are small; anything larger is a broken or hostile peer.
constexpr std::uint64_t kMaxMessage = 16 * 1024 * 1024;
}  // namespace

async::Task<bool> StreamReader::fill(std::size_t count) {
  while (available() < count && !ended_) {
    auto chunk = co_await stream_->read();
    if (!chunk) {
      ended_ = true;
      break;
    }
    // Consumed bytes go only when nothing is unread or more than 65536 have piled up, so small
    // reads don't shift the rest each time.
    if (pos_ > 0 && pos_ == buffer_.size()) {
      buffer_.clear();
      pos_ = 0;
    } else if (pos_ > 65536) {
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(pos_));
      pos_ = 0;
    }
    buffer_.insert(buffer_.end(), chunk->begin(), chunk->end());
  }
  co_return available() >= count;
}

async::Task<bool> StreamReader::at_end() {
  const bool more = co_await fill(1);
  co_return !more;
}

async::Task<std::uint64_t> StreamReader::varint() {
  const bool enough = co_await fill(1);
  if (!enough)
    throw Error("stream ended early");
  const std::size_t size = varint_length_from_first(buffer_[pos_]);
  // The first byte was only peeked at, so `size` counts it too; this wait may move pos_, which is
  // why decoding indexes afresh.
  const bool whole = co_await fill(size);
  if (!whole)
    throw Error("stream ended early");
  std::size_t used = 0;
  std::uint64_t v = decode_varint(ByteView(buffer_).subspan(pos_, size), &used);
  pos_ += used;
  co_return v;
}

async::Task<std::uint8_t> StreamReader::u8() {
  const bool enough = co_await fill(1);
  if (!enough)
    throw Error("stream ended early");
  co_return buffer_[pos_++];
}

async::Task<std::uint16_t> StreamReader::u16() {
  const bool enough = co_await fill(2);
  if (!enough)
    throw Error("stream ended early");
  // High byte first: 0x01 0x02 gives 258.
  std::uint16_t v = static_cast<std::uint16_t>((buffer_[pos_] << 8) | buffer_[pos_ + 1]);
  pos_ += 2;
  co_return v;
}

async::Task<Bytes> StreamReader::exact(std::size_t count) {
  const bool enough = co_await fill(count);
  if (!enough)
    throw Error("stream ended early");
  Bytes out(buffer_.begin() + static_cast<std::ptrdiff_t>(pos_),
            buffer_.begin() + static_cast<std::ptrdiff_t>(pos_ + count));
  pos_ += count;
  co_return out;
}

async::Task<Bytes> StreamReader::message() {
  std::uint64_t size = co_await varint();
  // Checked before the body is awaited, so an oversized length never makes fill() buffer that
  // much.
  if (size > kMaxMessage)
    throw Error("message too large");
  Bytes body = co_await exact(static_cast<std::size_t>(size));
  co_return body;
}

async::Task<std::optional<Bytes>> StreamReader::message_or_end() {
  // Only an end before the length's first byte gives nullopt; a later one throws, and a zero
  // length gives an empty body.
  const bool end = co_await at_end();
  std::optional<Bytes> out;
  if (!end)
    out = co_await message();
  co_return out;
}

async::Task<void> StreamReader::drain() {
  // (No co_await inside a loop condition: g++ 12 miscompiles it.)
  for (;;) {
    // Asking for one byte beyond what is buffered forces a read of the stream.
    const bool more = co_await fill(available() + 1);
    if (!more)
      break;
    pos_ = buffer_.size();
  }
}

}  // namespace vellora::relay
