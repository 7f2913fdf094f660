#include "auth/auth_reply.hpp"

#include <gtest/gtest.h>

#include "base/error.hpp"

namespace vellora::auth {
namespace {

api::Reply reply(long status, std::string body) {
  api::Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

std::string refusal(long status, std::string body) {
  try {
    check_auth_reply(reply(status, std::move(body)));
  } catch (const Error& e) {
    EXPECT_EQ(e.links().size(), 1u) << "a sentence stands alone, without context or cause";
    return e.text();
  }
  ADD_FAILURE() << "status " << status << " passed";
  return {};
}

TEST(CheckAuthReply, SuccessPassesTheReplyOn) {
  for (long status : {200L, 204L, 299L}) {
    EXPECT_EQ(check_auth_reply(reply(status, "{\"code\":\"INVALID_OTP\"}")).body,
              "{\"code\":\"INVALID_OTP\"}");
  }
}

TEST(CheckAuthReply, CodesStatusAndTextsBecomeOneSentence) {
  struct Case {
    long status;
    const char* body;
    const char* sentence;
  };
  const Case cases[] = {
      {400, R"({"code":"TOO_MANY_ATTEMPTS"})", "Too many tries with that code. Ask for a new one."},
      {400, R"({"code":"INVALID_EMAIL","message":"bad"})",
       "That doesn't look like an email address."},
      {400, R"({"code":"INVALID_OTP"})", "That code isn't right. Check it and try again."},
      {400, R"({"code":"OTP_EXPIRED"})", "That code has expired. Ask for a new one."},
      // Codes come before the rate limit, except the account-exists code.
      {429, R"({"code":"OTP_EXPIRED"})", "That code has expired. Ask for a new one."},
      {429, R"({"code":"USER_ALREADY_EXISTS"})",
       "Too many attempts just now. Wait a minute and try again."},
      {422, R"({"code":"USER_ALREADY_EXISTS","message":"x"})",
       "That address already has a Vellora account."},
      {429, "<html>busy</html>", "Too many attempts just now. Wait a minute and try again."},
      // Codes match whole and case-sensitively; others fall through to the texts.
      {400, R"({"code":"invalid_otp","message":"wrong code"})", "Wrong code"},
      {400, R"({"code":"INVALID_OTP_X","error":"nope"})", "Nope"},
      {400, R"({"message":null,"error":"ßad thing"})", "SSad thing"},
      {400, R"({"message":"","error":"not this"})", ""},
      {403, R"({"message":"émail refused"})", "Émail refused"},
      {400, R"({"message":"Already capital"})", "Already capital"},
      // Unknown members are ignored; a body of another shape counts as empty.
      {400, R"({"other":1,"error":"kept"})", "Kept"},
      {400, R"({"code":7,"error":"dropped with the body"})", "That didn't work. Try again."},
      {500, "<html>oops</html>", "That didn't work. Try again."},
      {500, "", "That didn't work. Try again."},
      {500, "null", "That didn't work. Try again."},
      {401, "{}", "That didn't work. Try again."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(refusal(c.status, c.body), c.sentence) << c.status << " " << c.body;
}

TEST(CheckAuthReply, BodyCutShortCountsAsEmpty) {
  auto r = reply(429, R"({"code":"INVALID_OTP"})");
  r.body_error = "connection closed";
  EXPECT_THROW(
      {
        try {
          check_auth_reply(r);
        } catch (const Error& e) {
          EXPECT_EQ(e.text(), "Too many attempts just now. Wait a minute and try again.");
          throw;
        }
      },
      Error);
}

TEST(HeaderToken, OnlyPrintableNonEmptyValuesAreUsable) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> token;
  };
  const Case cases[] = {
      {"abc.DEF~123", "abc.DEF~123"},
      {std::string("a\tb c"), std::string("a\tb c")},
      {"", std::nullopt},  // an empty token signs nobody in
      {"tok\xc3\xa9", std::nullopt},
      {std::string("tok\x7f", 4), std::nullopt},
      {std::string("tok\x01", 4), std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    api::Reply r = reply(200, "{}");
    r.headers.emplace_back("x-other", "1");
    if (c.value)
      r.headers.emplace_back("set-auth-token", *c.value);
    r.headers.emplace_back("set-auth-token", "second");
    if (!c.value)
      r.headers.pop_back();
    EXPECT_EQ(header_token(r), c.token) << c.value.value_or("(none)");
  }
}

}  // namespace
}  // namespace vellora::auth
