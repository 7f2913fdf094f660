/*
 * Takes a sign-in from the requested code to a stored record, and later checks or ends it. sign_in
 * stores the record through write_back; sign_out and check_account start from what
 * AppState.account holds. They don't keep the account lock while waiting for the service, so each
 * looks at the state again afterwards, as another sign-in may have landed meanwhile. Where the
 * account and environment locks are held together, account is taken first.
 */
#include "auth/sign_in_commands.hpp"

#include "api/records/account.hpp"
#include "api/reply.hpp"
#include "api/status.hpp"
#include "app/app.hpp"
#include "app/service.hpp"
#include "auth/auth_reply.hpp"
#include "auth/session.hpp"
#include "auth/write_back.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "base/unicode.hpp"

namespace vellora::auth {

using app::Request;

async::Task<json::Value> send_code(Request request) {
  const std::string email(unicode::trim_white_space(request.args.text("email")));
  auto context = co_await app::api_context(request.app);
  const auto fields = json::Value::object({{"email", email}, {"type", "sign-in"}});
  auto reply = co_await context.send(
      context.fields_request(api::Method::post, "/api/auth/email-otp/send-verification-otp",
                             fields),
      api::Reach::couldnt_reach);
  co_return dev_code_of(check_auth_reply(std::move(reply)));
}

async::Task<json::Value> sign_in(Request request, const SignInFile& file) {
  auto& args = request.args;
  auto context = co_await app::api_context(request.app);
  const auto fields =
      json::Value::object({{"email", std::string(unicode::trim_white_space(args.text("email")))},
                           {"otp", std::string(unicode::trim_white_space(args.text("code")))},
                           {"name", std::string(unicode::trim_white_space(args.text("name")))}});
  auto reply = check_auth_reply(co_await context.send(
      context.fields_request(api::Method::post, "/api/auth/sign-in/email-otp", fields),
      api::Reach::couldnt_reach));
  const auto header = header_token(reply);
  api::SignIn answer;
  try {
    answer = api::decode(reply, api::parse_sign_in);
  } catch (const Error& e) {
    throw e.context("unexpected answer from signing in");
  }
  // A token in the reply's header wins over the one in the body.
  api::Signed record{api::Account::from_user(answer.user),
                     header ? *header : std::move(answer.token)};
  // Tested before write_back, so such a token reaches neither the file nor memory;
  // SignInFile::load applies the same test.
  if (!api::is_usable_token(record.token)) {
    throw Error("the token holds a line break or NUL").context("unexpected answer from signing in");
  }
  // Copied because the record is moved away on the next line.
  const api::Account account = record.account;
  // With no expected token the new sign-in replaces whatever is held. If the save fails, the error
  // is thrown and memory keeps its earlier content.
  co_await write_back(request.app.state, file, std::move(record), std::nullopt);
  co_return account.to_json();
}

async::Task<json::Value> sign_out(Request request, const SignInFile& file) {
  app::AppState& state = request.app.state;
  {
    auto live = co_await state.live.lock();
    if (*live)
      throw Error("Stop streaming before signing out.");
  }
  std::optional<api::Signed> taken;
  {
    auto account = co_await state.account.lock();
    // Emptying the state under the lock makes a check still in flight find its token gone, so its
    // write_back writes nothing.
    taken = std::exchange(*account, std::nullopt);
  }
  // With nobody signed in there is no session to end, but the file is still dealt with below.
  if (taken) {
    auto context = co_await app::api_context(request.app);
    auto out =
        context.fields_request(api::Method::post, "/api/auth/sign-out", json::Value::object());
    // The state no longer holds this token, so it comes from the record taken out above.
    out.bearer = taken->token;
    try {
      const auto reply = co_await context.send(std::move(out), api::Reach::bare);
      // A refusal is only logged: memory is already empty, and signing out here goes on whatever
      // the service says.
      if (reply.status < 200 || reply.status > 299) {
        log::warn(log_targets::kAuth, "the API refused to end the sign-in",
                  {{"status", api::status_text(reply.status)}});
      }
    } catch (const std::exception& e) {
      log::warn(log_targets::kAuth, "couldn't reach the API to end the sign-in",
                {{"error", error_text(e)}});
    }
  }
  {
    // A sign-in that finished while the service was being told keeps its file.
    auto account = co_await state.account.lock();
    if (!*account) {
      // The account lock stays held through the deletion, so a sign-in can't write its file
      // between the test and forget.
      auto side = co_await state.environment.lock();
      file.forget();
    }
  }
  co_return json::Value();
}

namespace {

// What the state holds now, for a check whose sign-in was replaced while it ran.
async::Task<json::Value> current_account(app::AppState& state) {
  auto account = co_await state.account.lock();
  if (!*account)
    co_return json::Value();
  co_return (*account)->account.to_json();
}

}  // namespace

async::Task<json::Value> check_account(Request request, const SignInFile& file) {
  app::AppState& state = request.app.state;
  std::optional<api::Signed> saved;
  {
    auto account = co_await state.account.lock();
    // A copy, so the person stays signed in while the service is asked.
    saved = *account;
  }
  if (!saved)
    co_return json::Value();
  std::optional<api::User> user;
  try {
    auto context = co_await app::api_context(request.app);
    user = co_await get_session(context, saved->token);
  } catch (const std::exception& e) {
    log::warn(log_targets::kMain, "couldn't check the sign-in", {{"error", error_text(e)}});
    // A failed check doesn't show that the sign-in has ended, so the saved account is answered and
    // nothing is changed.
    co_return saved->account.to_json();
  }
  if (!user) {
    // The service no longer knows this sign-in: end it here too, unless it was already replaced.
    {
      auto account = co_await state.account.lock();
      // If token A was being checked and a new sign-in stored B meanwhile, the refusal of A must
      // not end B: B's account is answered and its file stays.
      if (!*account || (*account)->token != saved->token)
        co_return *account ? (*account)->account.to_json() : json::Value();
      *account = std::nullopt;
      auto side = co_await state.environment.lock();
      file.forget();
    }
    co_return json::Value();
  }
  // The account details come fresh from the service, while the token stays the one that was
  // checked.
  api::Signed refreshed{api::Account::from_user(*user), saved->token};
  const api::Account answer = refreshed.account;
  // A failed save doesn't fail the check, as memory is still refreshed. False means the checked
  // sign-in was replaced or ended, so the answer comes from the state as it is now.
  if (!co_await write_back(state, file, std::move(refreshed), saved->token, OnSaveFailure::keep))
    co_return co_await current_account(state);
  co_return answer.to_json();
}

}  // namespace vellora::auth
