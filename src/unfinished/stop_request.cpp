/*
 * Sends the stop request for one session and turns an error status into StopRefused, so that
 * callers can tell a refusal from a failed send.
 */
#include "unfinished/stop_request.hpp"

#include "api/address.hpp"
#include "api/reply.hpp"

namespace vellora::unfinished {

async::Task<void> post_session_stop(api::ApiContext& context, std::string_view id,
                                    std::string_view host_token) {
  api::Request request;
  request.method = api::Method::post;
  request.url = context.url("/api/sessions/" + api::path_segment(id) + "/stop");
  request.bearer = std::string(host_token);
  const auto reply = co_await context.send(std::move(request), api::Reach::bare);
  // The send stays outside this try, so its errors reach the caller unchanged.
  try {
    api::check_status(reply);
  } catch (const Error& refused) {
    throw StopRefused(refused, reply.status);
  }
}

}  // namespace vellora::unfinished
