/*
 * Sends one GET on a fresh bidirectional stream and gathers the answer from the frames FrameStream
 * cuts out of it. The first loop reads HEADERS until a final status comes, the second appends DATA
 * to the body until the stream ends. An H3Failure on the way also ends the whole connection with
 * its code before it reaches the caller; other errors just pass through.
 */
#include "carriage/webtransport/get.hpp"

#include <fmt/format.h>

#include "carriage/webtransport/connection.hpp"
#include "carriage/webtransport/request.hpp"

namespace vellora::webtransport {

async::Task<Response> http_get(transport::TransportPtr quic, std::string authority,
                               std::string path, std::size_t max_body) {
  auto executor = co_await asio::this_coro::executor;
  // The connection's tasks do not hold it, so this local keeps it alive until the answer is read.
  auto connection = Connection::start(executor, quic, false);
  try {
    auto stream = co_await quic->open_bidi();
    Bytes request = encode_frame(frame_type::headers, encode_fields(get_request(authority, path)));
    co_await stream->write(std::move(request));
    stream->finish();
    FrameStream frames(stream, {});
    Response response;
    // Interim answers are overwritten: after a 103 and a 200, only the 200's fields remain.
    while (response.status < 200) {
      auto frame = co_await frames.next();
      if (!frame)
        throw Error("the server ended the request stream without answering");
      if (frame->type != frame_type::headers) {
        throw H3Failure(H3Error::frame_unexpected,
                        fmt::format("an answer starts with frame type {:#x}", frame->type));
      }
      response.fields = decode_fields(frame->payload);
      response.status = response_status(response.fields);
    }
    while (auto frame = co_await frames.next()) {
      if (frame->type == frame_type::headers)
        continue;  // trailers
      if (frame->type != frame_type::data) {
        throw H3Failure(H3Error::frame_unexpected,
                        fmt::format("frame type {:#x} in an answer", frame->type));
      }
      // Checked before the append, so a body of exactly max_body bytes still passes.
      if (response.body.size() + frame->payload.size() > max_body)
        throw Error(fmt::format("the answer is larger than {} bytes", max_body));
      response.body.insert(response.body.end(), frame->payload.begin(), frame->payload.end());
    }
    co_return response;
  } catch (const H3Failure& failure) {
    connection->fail(failure);
    throw;
  }
}

}  // namespace vellora::webtransport
