/*
 * Buffers the chunks of a stream and cuts varints, fixed-size integers, byte runs and
 * length-prefixed messages out of them. Each of these reads awaits fill() until enough bytes are
 * buffered, takes them at pos_ and moves pos_ on. A stream that ends too soon makes the read
 * throw, while at_end() and message_or_end() let a caller see an end that falls between messages.
 */
#include "platform/moq/stream_reader.hpp"

#include "base/error.hpp"

namespace vellora::moq {
namespace {
// Messages of this protocol are small; anything larger is a broken or hostile peer.
constexpr std::uint64_t kMaxMessage = 16 * 1024 * 1024;
}  // namespace

awaitable<bool> StreamReader::fill(std::size_t count) {
  while (available() < count && !ended_) {
    auto chunk = co_await stream_->read();
    if (!chunk) {
      ended_ = true;
      break;
    }
    // Consumed bytes are dropped just before new ones are added. This moves pos_, so a position in
    // buffer_ must be taken after fill() returns.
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

awaitable<bool> StreamReader::at_end() {
  co_return !(co_await fill(1));
}

awaitable<std::uint64_t> StreamReader::varint() {
  if (!co_await fill(1))
    throw Error("stream ended early");
  const std::size_t size = varint_length_from_first(buffer_[pos_]);
  // The first byte is not consumed yet, so size includes it.
  if (!co_await fill(size))
    throw Error("stream ended early");
  std::size_t used = 0;
  std::uint64_t v = decode_varint(ByteView(buffer_).subspan(pos_, size), &used);
  pos_ += used;
  co_return v;
}

awaitable<std::uint8_t> StreamReader::u8() {
  if (!co_await fill(1))
    throw Error("stream ended early");
  co_return buffer_[pos_++];
}

awaitable<std::uint16_t> StreamReader::u16() {
  if (!co_await fill(2))
    throw Error("stream ended early");
  std::uint16_t v = static_cast<std::uint16_t>((buffer_[pos_] << 8) | buffer_[pos_ + 1]);
  pos_ += 2;
  co_return v;
}

awaitable<Bytes> StreamReader::exact(std::size_t count) {
  if (!co_await fill(count))
    throw Error("stream ended early");
  Bytes out(buffer_.begin() + static_cast<std::ptrdiff_t>(pos_),
            buffer_.begin() + static_cast<std::ptrdiff_t>(pos_ + count));
  pos_ += count;
  co_return out;
}

awaitable<Bytes> StreamReader::message() {
  std::uint64_t size = co_await varint();
  // Checked before exact() starts buffering the body; exactly 16 MiB still passes.
  if (size > kMaxMessage)
    throw Error("message too large");
  co_return co_await exact(static_cast<std::size_t>(size));
}

awaitable<std::optional<Bytes>> StreamReader::message_or_end() {
  if (co_await at_end())
    co_return std::nullopt;
  co_return co_await message();
}

awaitable<void> StreamReader::drain() {
  // Asking for one byte more than is buffered forces a read, and marking everything consumed lets
  // the next fill() clear the buffer.
  while (co_await fill(available() + 1)) {
    pos_ = buffer_.size();
  }
}

}  // namespace vellora::moq
