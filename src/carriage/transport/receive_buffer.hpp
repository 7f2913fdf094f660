#pragma once
// The receiving side of one stream, whatever carries it: data waits here in order for the reader
// until the peer finishes or resets the stream, this side stops reading, or the connection fails.
// The carriage feeds it from its own read loop; Stream::read hands its chunks out.
#include <fmt/format.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "carriage/transport/codec.hpp"
#include "carriage/transport/notify.hpp"

namespace vellora::transport {

class ReceiveBuffer {
 public:
  // Data from the peer, and its end when `fin`. False when nobody will read the data: this side
  // stopped reading or the peer reset the stream. An end after a reset is no end.
  bool push(Bytes data, bool fin) {
    if (fin && !reset_code_)
      fin_ = true;
    if (stopped_ || reset_code_)
      return false;
    if (!data.empty())
      chunks_.push_back(std::move(data));
    changed_.notify();
    return true;
  }

  // The peer abandoned the stream. Only the first end counts: false after a FIN or an earlier
  // reset.
  bool reset(std::uint64_t code) {
    if (fin_ || reset_code_)
      return false;
    reset_code_ = code;
    changed_.notify();
    return true;
  }

  // This side reads no more: what waits is dropped, and a reader still waiting is let go rather
  // than left hanging. Answers how many bytes were dropped; nullopt when it had stopped already.
  std::optional<std::uint64_t> stop() {
    if (stopped_)
      return std::nullopt;
    stopped_ = true;
    std::uint64_t dropped = 0;
    for (const auto& chunk : chunks_)
      dropped += chunk.size();
    chunks_.clear();
    changed_.notify();
    return dropped;
  }

  // The connection under the stream ended; a reader gets `why` once the data received is read.
  void fail(const std::string& why) {
    if (!failure_)
      failure_ = why;
    changed_.notify();
  }

  // The next chunk, or nullopt once the peer finished the stream. Throws vellora::Error after a
  // stop, a reset or the connection's failure; data that arrived before a reset or a failure is
  // read first. `taken` hears the size of every chunk handed out (the peer may send as much
  // again); `ended` hears that the reader met the end or the reset.
  async::Task<std::optional<Bytes>> read(std::function<void(std::size_t)> taken = {},
                                         std::function<void()> ended = {}) {
    for (;;) {
      if (stopped_)
        throw Error("stream stopped for reading");
      if (!chunks_.empty()) {
        Bytes chunk = std::move(chunks_.front());
        chunks_.pop_front();
        if (taken)
          taken(chunk.size());
        co_return chunk;
      }
      if (reset_code_) {
        if (ended)
          ended();
        throw Error(fmt::format("stream reset by peer (code {})", *reset_code_));
      }
      if (fin_) {
        if (ended)
          ended();
        co_return std::nullopt;
      }
      if (failure_)
        throw Error(*failure_);
      co_await changed_.wait();
    }
  }

  bool stopped() const { return stopped_; }
  // The peer finished the stream (sent its FIN).
  bool fin() const { return fin_; }
  // The peer finished or reset the stream.
  bool ended() const { return fin_ || reset_code_.has_value(); }
  // Nothing more will reach the reader: it stopped, or it has read up to the end or the reset.
  bool finished() const { return stopped_ || (ended() && chunks_.empty()); }

 private:
  std::deque<Bytes> chunks_;
  bool fin_ = false;
  std::optional<std::uint64_t> reset_code_;
  bool stopped_ = false;
  std::optional<std::string> failure_;
  async::Notify changed_;
};

}  // namespace vellora::transport
