/*
 * Each handler gets a context for the service, sends one request through exchange and answers with
 * the returned profile as JSON. The read and the photo handlers use account_api_context, while
 * save_profile fetches the sign-in itself because it needs the token again afterwards. Only
 * save_profile touches local state: the name the service answered goes through write_back.
 */
#include "auth/profile_commands.hpp"

#include <cstdint>
#include <vector>

#include "api/reply.hpp"
#include "app/app.hpp"
#include "app/service.hpp"
#include "auth/profile_text.hpp"
#include "auth/write_back.hpp"
#include "base/error.hpp"

namespace vellora::auth {

namespace {

using app::Request;

constexpr std::string_view kProfilePath = "/api/account/profile";
constexpr std::string_view kPhotoPath = "/api/account/profile/photo";

async::Task<api::Profile> exchange(api::ApiContext& context, api::Request out) {
  // A body is decoded as a profile only once check_reply has let the reply through.
  auto reply = api::check_reply(co_await context.send(std::move(out), api::Reach::unreachable_at));
  co_return api::decode(reply, api::parse_profile);
}

}  // namespace

async::Task<json::Value> profile(Request request) {
  auto context = co_await app::account_api_context(request.app);
  co_return (co_await exchange(context, context.request(api::Method::get, kProfilePath))).to_json();
}

async::Task<json::Value> remove_photo(Request request) {
  auto context = co_await app::account_api_context(request.app);
  co_return (co_await exchange(context, context.request(api::Method::del, kPhotoPath))).to_json();
}

async::Task<json::Value> set_photo(Request request) {
  // Null means the payload holds something other than raw bytes, so the command ends before a
  // request is built.
  const auto* bytes = std::get_if<std::vector<uint8_t>>(&request.payload);
  if (bytes == nullptr)
    throw Error("That photo didn't arrive. Try choosing it again.");
  std::string body(bytes->begin(), bytes->end());
  auto context = co_await app::account_api_context(request.app);
  auto out = context.request(api::Method::put, kPhotoPath);
  out.content_type = "application/octet-stream";
  out.body = std::move(body);
  co_return (co_await exchange(context, std::move(out))).to_json();
}

async::Task<json::Value> save_profile(Request request, const SignInFile& file) {
  // The typed values are checked before the sign-in, so an empty name is named as such even
  // when signed out.
  const std::string name = checked_name(request.args.text("name"));
  const std::optional<std::string> headline = checked_headline(request.args.text("headline"));
  const api::Signed saved = co_await require_signed_in(request.app.state);

  auto context = co_await app::api_context(request.app);
  // The same token is handed to write_back below, so the request and the later test concern one
  // sign-in.
  context.token = saved.token;
  const auto fields = json::Value::object({{"name", name}, {"headline", json::Value(headline)}});
  const api::Profile answer =
      co_await exchange(context, context.fields_request(api::Method::put, kProfilePath, fields));

  // Only the name comes from the answer; the token and the other account details stay as copied.
  api::Signed renamed = saved;
  renamed.account.name = answer.name;
  co_await write_back(request.app.state, file, std::move(renamed), saved.token);
  co_return answer.to_json();
}

}  // namespace vellora::auth
