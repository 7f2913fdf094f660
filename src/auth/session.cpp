/*
 * Asks the service about one token and sorts the outcome into a user, no session or an exception,
 * so callers can tell a sign-in that has ended from a check that failed.
 */
#include "auth/session.hpp"

#include "api/reply.hpp"
#include "auth/auth_reply.hpp"

namespace vellora::auth {

async::Task<std::optional<api::User>> get_session(api::ApiContext& context, std::string token) {
  api::Request request = context.request(api::Method::get, "/api/auth/get-session");
  request.bearer = std::move(token);
  api::Reply reply = co_await context.send(std::move(request), api::Reach::couldnt_reach);
  // Tested before anything else: a 401's body is never read.
  if (reply.status == 401)
    co_return std::nullopt;
  reply = check_auth_reply(std::move(reply));
  std::optional<api::CurrentSession> session;
  try {
    session = api::decode(reply, api::parse_current_session);
  } catch (const Error& e) {
    throw e.context("unexpected answer from the API");
  }
  // A null body passes the status check and decodes to no session, so it ends as a 401 does.
  if (!session)
    co_return std::nullopt;
  co_return std::move(session->user);
}

}  // namespace vellora::auth
