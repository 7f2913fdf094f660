#pragma once
// Turning a reply outside the success range into the user's message, and a body that does not
// read into the client's decoding error.
#include <string>
#include <string_view>
#include <utility>

#include "api/http.hpp"
#include "base/error.hpp"

namespace vellora::api {

// The common reply check: a status from 200 to 299 passes. Otherwise the service's `Refusal`
// `error` text becomes the whole message, its first character upper-cased and a full stop
// appended; without a readable, non-empty `error` the message is
// "the session API answered {status} {reason}".
Reply check_reply(Reply reply);

// The check of the file calls of a live session: a status from 200 to 299 passes; otherwise the
// file `Failure`'s non-empty `error` text unchanged, else "the session API answered {status}
// {reason}".
Reply check_file_reply(Reply reply);

// The HTTP client's status check: a status from 400 to 599 throws "HTTP status client error
// ({status}) for url ({url})" or "HTTP status server error (...) ..."; anything else passes.
// The status reads with the service's own reason phrase when it sent one other than the
// standard one.
Reply check_status(Reply reply);

// "error decoding response body for url ({url})", the context of a body that would not read.
std::string decoding_context(const Reply& reply);

// Reads the reply's body with `parse` (a record reader taking the body text). A body that could
// not be read, or that the reader refuses, throws the decoding error with the reader's message.
template <class Parse>
auto decode(const Reply& reply, Parse&& parse) -> decltype(parse(std::string_view{})) {
  if (reply.body_error)
    throw Error({decoding_context(reply), *reply.body_error});
  try {
    return std::forward<Parse>(parse)(std::string_view(reply.body));
  } catch (const Error& e) {
    throw e.context(decoding_context(reply));
  }
}

}  // namespace vellora::api
