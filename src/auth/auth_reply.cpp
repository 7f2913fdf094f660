/*
 * Turns replies of the sign-in service into either something to use or one sentence for the
 * person. check_auth_reply lets a 2xx status through and otherwise throws the text picked by
 * sentence, while header_token and dev_code_of read optional extras and give nullopt or null when
 * these are absent or unusable.
 */
#include "auth/auth_reply.hpp"

#include "api/records/account.hpp"
#include "api/reply.hpp"
#include "base/error.hpp"
#include "base/unicode.hpp"

namespace vellora::auth {

namespace {

std::optional<std::string_view> code_sentence(std::string_view code) {
  if (code == "TOO_MANY_ATTEMPTS")
    return "Too many tries with that code. Ask for a new one.";
  if (code == "INVALID_EMAIL")
    return "That doesn't look like an email address.";
  if (code == "INVALID_OTP")
    return "That code isn't right. Check it and try again.";
  if (code == "OTP_EXPIRED")
    return "That code has expired. Ask for a new one.";
  return std::nullopt;
}

// The order of the checks decides the wording: with status 429, OTP_EXPIRED still gives the
// expired-code sentence, but USER_ALREADY_EXISTS gives the one about waiting. A body with an
// error, or one that does not parse, leaves `failure` empty, so only the status and the final
// fallback count.
std::string sentence(const api::Reply& reply) {
  api::SignInFailure failure;
  if (!reply.body_error) {
    try {
      failure = api::parse_sign_in_failure(reply.body);
    } catch (const std::exception&) {
      failure = {};
    }
  }
  if (failure.code) {
    if (auto known = code_sentence(*failure.code))
      return std::string(*known);
  }
  if (reply.status == 429)
    return "Too many attempts just now. Wait a minute and try again.";
  if (failure.code == "USER_ALREADY_EXISTS")
    return "That address already has a Vellora account.";
  if (failure.message)
    return unicode::peer_text(*failure.message);
  if (failure.error)
    return unicode::peer_text(*failure.error);
  return "That didn't work. Try again.";
}

}  // namespace

api::Reply check_auth_reply(api::Reply reply) {
  if (reply.status >= 200 && reply.status <= 299)
    return reply;
  throw Error(unicode::upper_first(sentence(reply)));
}

std::optional<std::string> header_token(const api::Reply& reply) {
  const auto value = reply.header("set-auth-token");
  // An empty token would sign nobody in; the body's token is the one to keep then.
  if (!value || value->empty())
    return std::nullopt;
  for (const char c : *value) {
    const auto byte = static_cast<unsigned char>(c);
    // One bad byte rejects the whole token: a line feed (0x0A) or 0xC3 does, a tab does not.
    if (byte != 0x09 && (byte < 0x20 || byte > 0x7E))
      return std::nullopt;
  }
  return std::string(*value);
}

json::Value dev_code_of(const api::Reply& reply) {
  try {
    return json::Value(api::decode(reply, api::parse_sent).dev_code);
  } catch (const std::exception&) {
    return json::Value();
  }
}

}  // namespace vellora::auth
