/*
 * Carries a signed-in person through a change of e-mail address: a code for the current address, a
 * request that names the new address along with a code, then the change itself. Each command first
 * takes the saved sign-in from the state and posts through post_signed_in, which throws on a
 * refusal. Only change_email then writes the sign-in back.
 */
#include "auth/email_commands.hpp"

#include "api/reply.hpp"
#include "app/app.hpp"
#include "app/service.hpp"
#include "auth/auth_reply.hpp"
#include "auth/profile_text.hpp"
#include "auth/write_back.hpp"
#include "base/error.hpp"
#include "base/unicode.hpp"

namespace vellora::auth {

namespace {

using app::Request;

// Posts `fields` with the signed-in token to the sign-in service and checks the reply.
async::Task<api::Reply> post_signed_in(app::App& app, const api::Signed& saved,
                                       std::string_view path, const json::Value& fields) {
  // This context carries no token. The bearer comes from `saved`, which ties the request to the
  // sign-in the command read at its start, even if the state changes meanwhile.
  auto context = co_await app::api_context(app);
  auto out = context.fields_request(api::Method::post, path, fields);
  out.bearer = saved.token;
  co_return check_auth_reply(co_await context.send(std::move(out), api::Reach::couldnt_reach));
}

}  // namespace

async::Task<json::Value> confirm_current_email(Request request) {
  const api::Signed saved = co_await require_signed_in(request.app.state);
  const auto fields =
      json::Value::object({{"email", saved.account.email}, {"type", "email-verification"}});
  co_return dev_code_of(co_await post_signed_in(
      request.app, saved, "/api/auth/email-otp/send-verification-otp", fields));
}

async::Task<json::Value> request_email_change(Request request) {
  const api::Signed saved = co_await require_signed_in(request.app.state);
  const std::string address = normalised_email(request.args.text("newEmail"));
  // The saved address is lower-cased for this comparison, so one stored with capitals still counts
  // as the same. The refusal comes before anything is sent.
  if (address == unicode::to_lower_full(saved.account.email))
    throw Error("That's the address you already have.");
  const auto fields = json::Value::object(
      {{"newEmail", address},
       {"otp", std::string(unicode::trim_white_space(request.args.text("code")))}});
  co_return dev_code_of(co_await post_signed_in(
      request.app, saved, "/api/auth/email-otp/request-email-change", fields));
}

async::Task<json::Value> change_email(Request request, const SignInFile& file) {
  const api::Signed saved = co_await require_signed_in(request.app.state);
  const std::string address = normalised_email(request.args.text("newEmail"));
  const auto fields = json::Value::object(
      {{"newEmail", address},
       {"otp", std::string(unicode::trim_white_space(request.args.text("code")))}});
  // Any success counts; the body is not read.
  co_await post_signed_in(request.app, saved, "/api/auth/email-otp/change-email", fields);
  // Reached only after the service has accepted the change, so a refused code leaves the saved
  // sign-in as it was.
  api::Signed changed = saved;
  changed.account.email = address;
  // Copied now because `changed` is moved into write_back, and the answer still needs the account.
  const api::Account account = changed.account;
  co_await write_back(request.app.state, file, std::move(changed), saved.token);
  co_return account.to_json();
}

}  // namespace vellora::auth
