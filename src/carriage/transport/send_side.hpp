#pragma once
// What the streams of the carriages over a WebSocket keep of their sending: whether this side has
// ended it (finished or reset), whether the peer stopped it and with which code, whether the
// connection failed under it; and the rule by which the carriage lets a stream go.
#include <cstdint>
#include <optional>
#include <string>

#include "carriage/transport/framing.hpp"
#include "carriage/transport/receive_buffer.hpp"

namespace vellora::transport {

class SendSide {
 public:
  // A unidirectional stream has only one side, and the other counts as done from the start: the
  // peer's cannot be sent on, and this side's own has nothing to receive, so `receive` stops.
  SendSide(std::uint64_t id, bool local, ReceiveBuffer& receive) : receive_(receive) {
    if (!stream_is_uni(id))
      return;
    if (local)
      receive_.stop();
    else
      ended_ = true;
  }
  SendSide(const SendSide&) = delete;
  SendSide& operator=(const SendSide&) = delete;

  // This side finished or reset the stream, or the connection failed.
  bool ended() const { return ended_; }
  // Ends sending; false when it had ended already.
  bool end() {
    if (ended_)
      return false;
    ended_ = true;
    return true;
  }

  // The peer asked this side to stop sending.
  void stopped_by_peer(std::uint64_t code) { stopped_ = code; }
  const std::optional<std::uint64_t>& stopped() const { return stopped_; }

  // The connection failed under the stream: nothing more is sent.
  void fail(const std::string& why) {
    failure_ = why;
    ended_ = true;
  }
  const std::optional<std::string>& failure() const { return failure_; }

  // Whether the carriage lets the stream go now: once both sides are done, that is, nothing this
  // side owes is left to send (`sent_all`) and the reader has seen the end of the peer's side.
  // True once only; otherwise every stream a peer ever opened would stay for the whole
  // connection.
  bool retire(bool sent_all) {
    if (retired_ || !sent_all || !receive_.finished())
      return false;
    retired_ = true;
    return true;
  }

 private:
  ReceiveBuffer& receive_;
  bool ended_ = false;
  bool retired_ = false;
  std::optional<std::uint64_t> stopped_;
  std::optional<std::string> failure_;
};

}  // namespace vellora::transport
