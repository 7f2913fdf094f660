#pragma once
// Buffered reading of protocol values from a transport stream, whose data arrives in chunks of
// any size.
#include "relay/streams.hpp"

namespace vellora::relay {

class StreamReader {
 public:
  explicit StreamReader(StreamPtr stream) : stream_(std::move(stream)) {}

  // True when the stream ended (FIN) with nothing left to read.
  async::Task<bool> at_end();
  async::Task<std::uint64_t> varint();
  async::Task<std::uint8_t> u8();
  async::Task<std::uint16_t> u16();
  async::Task<Bytes> exact(std::size_t count);
  // A sized message body (varint length + body).
  async::Task<Bytes> message();
  // A sized message body, or nullopt when the stream ended cleanly before it.
  async::Task<std::optional<Bytes>> message_or_end();
  // Reads and drops everything up to the end of the stream.
  async::Task<void> drain();
  const StreamPtr& stream() const { return stream_; }

 private:
  async::Task<bool> fill(std::size_t count);
  std::size_t available() const { return buffer_.size() - pos_; }
  StreamPtr stream_;
  Bytes buffer_;
  std::size_t pos_ = 0;
  bool ended_ = false;
};

}  // namespace vellora::relay
