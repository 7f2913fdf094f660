#include "api/reply.hpp"

#include <fmt/format.h>

#include "api/status.hpp"

namespace vellora::api {

Reply check_status(Reply reply) {
  if (reply.status >= 400 && reply.status <= 599) {
    const auto* kind = reply.status < 500 ? "client" : "server";
    throw Error(fmt::format("HTTP status {} error ({}) for url ({})", kind,
                            status_text(reply.status), reply.url));
  }
  return reply;
}

std::string decoding_context(const Reply& reply) {
  return fmt::format("error decoding response body for url ({})", reply.url);
}

}  // namespace vellora::api
