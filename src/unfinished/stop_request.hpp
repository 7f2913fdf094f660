#pragma once
// Telling the service that a session is over.
#include <string_view>

#include "api/context.hpp"
#include "base/async.hpp"
#include "base/error.hpp"

namespace vellora::unfinished {

// The service refused the stop with a status from 400 to 599; the text is the HTTP client's
// status error.
class StopRefused : public Error {
 public:
  StopRefused(const Error& error, long status) : Error(error.links()), status_(status) {}
  long status() const { return status_; }

 private:
  long status_;
};

// POST "{base}/api/sessions/{id}/stop" with the session's host token as bearer and no body. The
// context's own token is not used. A send failure throws the HTTP client's error; a status from
// 400 to 599 throws StopRefused; anything else is success and the body is not read.
async::Task<void> post_session_stop(api::ApiContext& context, std::string_view id,
                                    std::string_view host_token);

}  // namespace vellora::unfinished
