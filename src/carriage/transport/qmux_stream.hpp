#pragma once
// One stream of the QMux transport: its data both ways and the credit that paces it. Only the
// transport itself creates and drives these.
#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "carriage/transport/framing.hpp"
#include "carriage/transport/qmux.hpp"
#include "carriage/transport/receive_buffer.hpp"
#include "carriage/transport/send_side.hpp"

namespace vellora::transport {

class QmuxStream : public Stream {
 public:
  // `send_max` is the peer's first grant for this stream; `window` how much this side lets the
  // peer send ahead of the reader (zero when this side only sends).
  QmuxStream(std::weak_ptr<Qmux> mux, std::uint64_t id, bool local, std::uint64_t send_max,
             std::uint64_t window)
      : mux_(std::move(mux)),
        id_(id),
        local_(local),
        send_max_(send_max),
        window_(window),
        receive_max_(window),
        send_(id, local, buffer_) {}

  std::uint64_t id() const override { return id_; }
  bool local() const { return local_; }

  async::Task<std::optional<Bytes>> read() override {
    auto reading = buffer_.read(
        [this](std::size_t size) {
          took(size);
          retire_if_done();
        },
        [this] { retire_if_done(); });
    co_return co_await std::move(reading);
  }

  void stop(std::uint64_t code) override {
    const auto dropped = buffer_.stop();
    if (!dropped)
      return;
    if (auto mux = mux_.lock(); mux && !send_.failure()) {
      mux->consumed(*dropped);
      // Once the peer has finished there is nothing left to stop.
      if (!buffer_.ended())
        mux->enqueue_control(qmux::StopSending{.id = id_, .code = code});
    }
    retire_if_done();
  }

  async::Task<void> write(Bytes data) override {
    auto mux = mux_.lock();
    if (!mux || send_.failure())
      throw Error(send_.failure().value_or("connection closed"));
    // One writer at a time, so that chunks of two writes never interleave.
    while (writing_ && !send_.failure())
      co_await mux->credit_changed_.wait();
    check_writable();
    writing_ = true;
    std::exception_ptr error;
    try {
      auto sending = send_all(mux, data);
      co_await std::move(sending);
    } catch (...) {
      error = std::current_exception();
    }
    end_write();
    if (error)
      std::rethrow_exception(error);
    co_await mux->wait_for_room();
  }

  void finish() override {
    if (!send_.end())
      return;
    // A write still waiting for credit sends the end after its last chunk.
    if (writing_) {
      fin_pending_ = true;
      return;
    }
    send_fin();
    retire_if_done();
  }

  void reset(std::uint64_t code) override {
    if (reset_sent_ || (send_.ended() && !fin_pending_))
      return;
    send_.end();
    fin_pending_ = false;
    reset_sent_ = true;
    if (auto mux = mux_.lock(); mux && !send_.failure()) {
      mux->enqueue_data(qmux::ResetStream{.id = id_, .code = code, .final_size = sent_});
      mux->credit_changed_.notify();
    }
    retire_if_done();
  }

  // Called by the transport with data that passed the connection's limit. Fails with FaultError
  // when the peer broke this stream's rules; answers how many bytes the reader will never see.
  std::uint64_t on_data(qmux::StreamData frame) {
    const std::uint64_t size = frame.data.size();
    if (frame.offset && *frame.offset != received_) {
      throw qmux::FaultError(qmux::Fault::protocol_violation,
                             fmt::format("stream {} data arrived at offset {} instead of {}", id_,
                                         *frame.offset, received_));
    }
    if (buffer_.fin() && size > 0)
      throw qmux::FaultError(qmux::Fault::final_size,
                             fmt::format("stream {} got data after its end", id_));
    if (received_ + size > receive_max_) {
      throw qmux::FaultError(qmux::Fault::flow_control,
                             fmt::format("stream {} got {} bytes past its limit of {}", id_,
                                         received_ + size - receive_max_, receive_max_));
    }
    received_ += size;
    if (!buffer_.push(std::move(frame.data), frame.fin)) {
      retire_if_done();
      return size;
    }
    return 0;
  }
  void on_reset(std::uint64_t code) {
    if (buffer_.reset(code) && buffer_.stopped())
      retire_if_done();
  }
  void on_stop(std::uint64_t code) {
    send_.stopped_by_peer(code);
    // A stopped send side is finished for good; answer with a reset as QUIC does.
    reset(code);
  }
  void on_max_stream_data(std::uint64_t max) {
    if (max <= send_max_)
      return;
    send_max_ = max;
    if (auto mux = mux_.lock())
      mux->credit_changed_.notify();
  }
  void on_failure(const std::string& why) {
    send_.fail(why);
    buffer_.fail(why);
  }

 private:
  void check_writable() const {
    if (send_.failure())
      throw Error(*send_.failure());
    if (send_.stopped())
      throw Error(fmt::format("peer stopped reading (code {})", *send_.stopped()));
    if (send_.ended() && !fin_pending_)
      throw Error("stream is closed for sending");
    if (reset_sent_)
      throw Error("stream was reset");
  }

  async::Task<void> send_all(std::shared_ptr<Qmux> mux, const Bytes& data) {
    std::size_t offset = 0;
    while (offset < data.size()) {
      if (mux->is_closed() && !send_.failure())
        throw Error(mux->closed_text());
      check_writable();
      const std::uint64_t credit = std::min(send_max_ - sent_, mux->send_credit());
      if (credit == 0) {
        if (sent_ == send_max_ && blocked_at_ != send_max_ + 1) {
          blocked_at_ = send_max_ + 1;
          mux->enqueue_control(qmux::StreamDataBlocked{.id = id_, .limit = send_max_});
        }
        if (mux->send_credit() == 0)
          mux->report_data_blocked();
        co_await mux->credit_changed_.wait();
        continue;
      }
      const std::size_t n = static_cast<std::size_t>(
          std::min<std::uint64_t>({credit, data.size() - offset, qmux::kMaxPayload}));
      qmux::StreamData frame{.id = id_};
      frame.data.assign(data.begin() + static_cast<std::ptrdiff_t>(offset),
                        data.begin() + static_cast<std::ptrdiff_t>(offset + n));
      mux->enqueue_data(frame);
      sent_ += n;
      mux->sent_ += n;
      offset += n;
    }
  }

  void end_write() {
    writing_ = false;
    if (fin_pending_) {
      fin_pending_ = false;
      send_fin();
    }
    if (auto mux = mux_.lock())
      mux->credit_changed_.notify();
    retire_if_done();
  }

  void send_fin() {
    if (auto mux = mux_.lock(); mux && !send_.failure())
      mux->enqueue_data(qmux::StreamData{.id = id_, .fin = true});
  }

  // The reader took `size` bytes: the peer may send as much again.
  void took(std::uint64_t size) {
    consumed_ += size;
    auto mux = mux_.lock();
    if (!mux || send_.failure())
      return;
    // Once the end is known no more credit is needed.
    if (!buffer_.ended() && !buffer_.stopped()) {
      const std::uint64_t want = consumed_ + window_;
      if (want >= receive_max_ + window_ / 2) {
        receive_max_ = want;
        mux->enqueue_control(qmux::MaxStreamData{.id = id_, .max = want});
      }
    }
    mux->consumed(size);
  }

  // Nothing this side owes is left: the end is sent, and no write is still under way.
  bool sent_all() const { return send_.ended() && !writing_ && !fin_pending_; }

  void retire_if_done() {
    // A connection that failed has let go of all its streams already.
    if (send_.failure() || !send_.retire(sent_all()))
      return;
    if (auto mux = mux_.lock())
      mux->forget(*this);
  }

  std::weak_ptr<Qmux> mux_;
  std::uint64_t id_;
  bool local_;
  // Sending.
  std::uint64_t send_max_;
  std::uint64_t sent_ = 0;
  std::uint64_t blocked_at_ = 0;
  bool writing_ = false;
  bool fin_pending_ = false;
  bool reset_sent_ = false;
  // Receiving.
  std::uint64_t window_;
  std::uint64_t receive_max_;
  std::uint64_t received_ = 0;
  std::uint64_t consumed_ = 0;
  ReceiveBuffer buffer_;
  SendSide send_;  // after the buffer, which it stops for a stream with nothing to receive
};

}  // namespace vellora::transport
