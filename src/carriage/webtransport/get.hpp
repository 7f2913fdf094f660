#pragma once
// A plain HTTP/3 GET over a QUIC connection: one request, the whole answer.
#include <cstddef>
#include <string>

#include "carriage/transport/transport.hpp"
#include "carriage/webtransport/qpack.hpp"

namespace vellora::webtransport {

struct Response {
  unsigned status = 0;
  Fields fields;
  Bytes body;
};

// Sends the request with this side's control streams, as RFC 9114 asks of a client, and reads
// the final answer. Fails when the body grows past `max_body`, the stream is reset or the peer
// breaks HTTP/3's rules.
async::Task<Response> http_get(transport::TransportPtr quic, std::string authority,
                               std::string path, std::size_t max_body = 16 * 1024 * 1024);

}  // namespace vellora::webtransport
