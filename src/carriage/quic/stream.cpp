#include "carriage/quic/stream.hpp"

#include <fmt/format.h>
#include <ngtcp2/ngtcp2.h>

#include "base/error.hpp"

namespace vellora::quic {

namespace {
bool is_uni(std::int64_t id) {
  return (id & 0x2) != 0;
}
}  // namespace

QuicStream::QuicStream(std::weak_ptr<Connection> connection, std::int64_t id, bool local)
    : connection_(std::move(connection)), id_(id), local_(local) {
  // A unidirectional stream has one side only; the other counts as done from the start.
  if (is_uni(id) && local)
    buffer_.stop();
  if (is_uni(id) && !local) {
    send_closed_ = true;
    send_error_ = "the stream is the peer's to send on";
  }
}

async::Task<std::optional<Bytes>> QuicStream::read() {
  auto reading = buffer_.read([this](std::size_t size) {
    if (auto connection = connection_.lock())
      connection->consumed(id_, size);
  });
  co_return co_await std::move(reading);
}

void QuicStream::stop(std::uint64_t code) {
  const auto dropped = buffer_.stop();
  if (!dropped)
    return;
  auto connection = connection_.lock();
  if (!connection || failure_)
    return;
  connection->consumed(id_, *dropped);
  // Once the peer has finished there is nothing left to stop.
  if (!buffer_.ended() && !closed_) {
    ngtcp2_conn_shutdown_stream_read(connection->conn_, id_, code);
    connection->schedule_flush();
  }
}

async::Task<void> QuicStream::write(Bytes data) {
  auto connection = connection_.lock();
  if (!connection || failure_)
    throw Error(failure_.value_or("connection closed"));
  auto check = [&] {
    if (failure_)
      throw Error(*failure_);
    if (send_error_)
      throw Error(*send_error_);
    if (send_closed_)
      throw Error("stream already finished");
  };
  check();
  // Data waits on this side while the peer's window or the congestion window is closed; writers
  // wait once too much of it has piled up.
  while (unsent_ >= connection->options_.stream_high_water ||
         connection->unsent_ >= connection->options_.send_high_water) {
    co_await connection->sent_.wait();
    check();
  }
  if (data.empty())
    co_return;
  unsent_ += data.size();
  connection->unsent_ += data.size();
  pending_.push_back(std::move(data));
  connection->want_send(shared_from_this());
}

void QuicStream::finish() {
  if (send_closed_)
    return;
  send_closed_ = true;
  fin_wanted_ = true;
  if (auto connection = connection_.lock(); connection && !failure_)
    connection->want_send(shared_from_this());
}

void QuicStream::reset(std::uint64_t code) {
  if (send_error_ || (send_closed_ && fin_sent_ && acked_ == freed_ && in_flight_.empty()))
    return;
  send_closed_ = true;
  send_error_ = "stream reset by this side";
  auto connection = connection_.lock();
  if (connection) {
    connection->unsent_ -= unsent_;
    connection->sent_.notify();
  }
  // ngtcp2 may still point into the pending front chunk; the buffers go with the stream.
  unsent_ = 0;
  if (!connection || failure_ || closed_)
    return;
  ngtcp2_conn_shutdown_stream_write(connection->conn_, id_, code);
  connection->schedule_flush();
}

void QuicStream::taken(std::size_t bytes, bool fin) {
  unsent_ -= bytes;
  while (bytes > 0) {
    Bytes& front = pending_.front();
    const std::size_t take = std::min(bytes, front.size() - pending_offset_);
    pending_offset_ += take;
    bytes -= take;
    if (pending_offset_ == front.size()) {
      in_flight_.push_back(std::move(front));
      pending_.pop_front();
      pending_offset_ = 0;
    }
  }
  if (fin)
    fin_sent_ = true;
}

void QuicStream::acked(std::uint64_t offset, std::uint64_t length) {
  acked_ = std::max(acked_, offset + length);
  while (!in_flight_.empty() && freed_ + in_flight_.front().size() <= acked_) {
    freed_ += in_flight_.front().size();
    in_flight_.pop_front();
  }
}

void QuicStream::fail(const std::string& why) {
  if (!failure_)
    failure_ = why;
  buffer_.fail(why);
}

}  // namespace vellora::quic
