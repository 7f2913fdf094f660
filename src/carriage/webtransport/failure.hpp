#pragma once
// HTTP/3 error codes, and the error a broken rule of HTTP/3, QPACK or WebTransport raises: the
// connection or the stream ends with its code.
#include <cstdint>
#include <string>

#include "base/error.hpp"

namespace vellora::webtransport {

enum class H3Error : std::uint64_t {
  no_error = 0x100,
  general_protocol = 0x101,
  internal = 0x102,
  stream_creation = 0x103,
  closed_critical_stream = 0x104,
  frame_unexpected = 0x105,
  frame_error = 0x106,
  excessive_load = 0x107,
  id_error = 0x108,
  settings_error = 0x109,
  missing_settings = 0x10a,
  request_rejected = 0x10b,
  request_cancelled = 0x10c,
  request_incomplete = 0x10d,
  message_error = 0x10e,
  connect_error = 0x10f,
  qpack_decompression_failed = 0x200,
  qpack_encoder_stream_error = 0x201,
  qpack_decoder_stream_error = 0x202,
  datagram_error = 0x33,
};

class H3Failure : public Error {
 public:
  H3Failure(H3Error code, std::string message) : Error(std::move(message)), code_(code) {}
  H3Error code() const { return code_; }

 private:
  H3Error code_;
};

}  // namespace vellora::webtransport
