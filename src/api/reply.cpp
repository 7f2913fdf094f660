#include "api/reply.hpp"

#include <fmt/format.h>

#include "api/records/account.hpp"
#include "api/status.hpp"
#include "base/unicode.hpp"
#include "platform/http/address.hpp"

namespace vellora::api {

namespace {

bool success(const Reply& reply) {
  return reply.status >= 200 && reply.status <= 299;
}

Error answered(const Reply& reply) {
  return Error(fmt::format("the session API answered {}", status_text(reply.status)));
}

// The `error` text of a body read as `Record`, when the body reads and has one.
template <class Record, class Parse>
std::optional<std::string> error_text(const Reply& reply, Parse parse) {
  if (reply.body_error)
    return std::nullopt;
  try {
    Record record = parse(reply.body);
    // The service's own words reach the person and the log; they stay short.
    if (!record.error)
      return std::nullopt;
    return unicode::peer_text(*record.error);
  } catch (const Error&) {
    return std::nullopt;
  }
}

}  // namespace

Reply check_reply(Reply reply) {
  if (success(reply))
    return reply;
  const auto error = error_text<Refusal>(reply, parse_refusal);
  // An empty text tells the person nothing: the status does.
  if (!error || error->empty())
    throw answered(reply);
  throw Error(unicode::upper_first(*error) + ".");
}

Reply check_file_reply(Reply reply) {
  if (success(reply))
    return reply;
  auto error = error_text<FileFailure>(reply, parse_file_failure);
  // An empty text tells the person nothing: the status does.
  if (!error || error->empty())
    throw answered(reply);
  throw Error(std::move(*error));
}

Reply check_status(Reply reply) {
  if (reply.status >= 400 && reply.status <= 599) {
    const auto* kind = reply.status < 500 ? "client" : "server";
    // The service's own phrase where it gives one of its own: it may say more than the standard.
    const auto standard = reason_phrase(reply.status);
    const std::string status = !reply.reason.empty() && reply.reason != standard
                                   ? fmt::format("{} {}", reply.status, reply.reason)
                                   : status_text(reply.status);
    throw Error(fmt::format("HTTP status {} error ({}) for url ({})", kind, status,
                            platform::http::shown(reply.url)));
  }
  return reply;
}

std::string decoding_context(const Reply& reply) {
  return fmt::format("error decoding response body for url ({})", platform::http::shown(reply.url));
}

}  // namespace vellora::api
