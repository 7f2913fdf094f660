// send_code, sign_in, account and sign_out against the fake service.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "app/environment.hpp"
#include "base/log.hpp"
#include "fixture.hpp"

namespace vellora::auth {
namespace {

using fake::held;
using fake::json;
using testing::CommandTest;

// Copies the bytes as they stand. A file that can't be opened gives an empty string, in which no
// token can be found, so the caller first asserts that the saved sign-in loads.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class SignInCommands : public CommandTest {};

TEST_F(SignInCommands, SendCodeTrimsAndAnswersTheDevCode) {
  // The four answers are used up in the order they are queued, one for each call below: a code, a
  // body that is no JSON, an object without a code, and a refusal.
  service.once("POST", "/api/auth/email-otp/send-verification-otp",
               json(200, R"({"dev_code":"123456"})"));
  service.once("POST", "/api/auth/email-otp/send-verification-otp", json(200, "not json"));
  service.once("POST", "/api/auth/email-otp/send-verification-otp", json(200, "{}"));
  service.once("POST", "/api/auth/email-otp/send-verification-otp",
               json(400, R"({"code":"INVALID_EMAIL"})"));

  // Inside the raw string \n and \t are JSON escapes, so the command gets a real newline and tab
  // to trim. Only the ends are cut: the capitals in the address are sent on unchanged.
  auto first = call("send_code", R"({"email":" \n Ada@Example.com\t"})");
  EXPECT_TRUE(first.ok);
  // The text of an answer is JSON, so a string comes with its quotes and an answer without a value
  // reads null.
  EXPECT_EQ(first.text, R"("123456")");
  EXPECT_EQ(call("send_code", R"({"email":"a@b.c"})").text, "null");
  EXPECT_EQ(call("send_code", R"({"email":"a@b.c"})").text, "null");
  auto refused = call("send_code", R"({"email":"nope"})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, error("That doesn't look like an email address."));

  const auto sent = service.requests().front();
  EXPECT_EQ(sent.body, R"({"email":"Ada@Example.com","type":"sign-in"})");
  EXPECT_FALSE(sent.header("authorization"));
  EXPECT_EQ(sent.header("content-type"), "application/json");
}

TEST_F(SignInCommands, ACutBodyFailsOnlyTheCallsThatReadIt) {
  // The head said 200 and the connection closed with part of the body missing. The code went
  // out, so send_code answers as it does for any body without a code; signing in needs the
  // body's record and cannot do without it.
  auto cut = json(200, R"({"dev_code":"123456"})");
  cut.cut_body = true;
  service.on("POST", "/api/auth/email-otp/send-verification-otp", cut);
  const auto sent = call("send_code", R"({"email":"a@b.c"})");
  EXPECT_TRUE(sent.ok) << sent.text;
  EXPECT_EQ(sent.text, "null");

  // This record is complete, so the failure can only come from the cut and not from a missing
  // field.
  cut.body = R"({"token":"tok","user":{"id":"u9","email":"ada@example.com","name":"A"}})";
  service.on("POST", "/api/auth/sign-in/email-otp", cut);
  const auto signed_in = call("sign_in", R"({"email":"a@b.c","code":"1","name":"A"})");
  EXPECT_FALSE(signed_in.ok);
  // Only the front of the message is compared. The reason after the last colon comes from the
  // connection and is left open.
  EXPECT_TRUE(signed_in.text.starts_with(
      "\"unexpected answer from signing in: error decoding response body for url (" +
      service.base() + "/api/auth/sign-in/email-otp): error reading a body from connection: "))
      << signed_in.text;
  EXPECT_FALSE(in_memory());
}

// Each round signs in over the one before and checks that the answer, the memory and the file
// agree on the same token and account.
TEST_F(SignInCommands, SignInPrefersAUsableHeaderTokenAndSavesFirst) {
  const std::string body =
      R"({"token":"body-tok","user":{"id":"u9","email":"ada@example.com","name":null}})";
  // A header of nullopt means that none is sent, while an empty string means one is sent without a
  // value.
  struct Case {
    std::optional<std::string> header;
    std::string token;
  };
  // The header wins only when its value can be used. "head-tok" is taken; the second value holds
  // bytes outside ASCII and the third is empty, so both fall back to the "body-tok" of the body,
  // as does a reply without the header.
  const Case cases[] = {{"head-tok", "head-tok"},
                        {"h\xc3\xa9", "body-tok"},
                        {"", "body-tok"},
                        {std::nullopt, "body-tok"}};
  signed_in(ada);
  for (const auto& c : cases) {
    auto reply = json(200, body);
    if (c.header)
      reply.headers.emplace_back("set-auth-token", *c.header);
    service.once("POST", "/api/auth/sign-in/email-otp", reply);
    auto answer = call("sign_in", R"({"email":" ada@example.com ","code":" 1234 ","name":""})");
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, R"({"id":"u9","email":"ada@example.com","name":""})");
    EXPECT_EQ(in_memory()->token, c.token);
    const auto saved = file.load(app::api_base(app::Target::production));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->token, c.token);
    EXPECT_EQ(saved->account.name, "");
    // The file must give the token back through load, yet never hold it as readable text.
    EXPECT_EQ(read_text(account_file()).find(c.token), std::string::npos);
  }
  // The first round's request stands for all of them, since each round sends the same arguments. "
  // 1234 " arrives trimmed as the otp, and comparing the body as text also fixes the order of its
  // keys.
  const auto sent = service.requests().front();
  EXPECT_EQ(sent.body, R"({"email":"ada@example.com","name":"","otp":"1234"})");
  // Ada was signed in when this request went out, and still her token must not go along with a new
  // sign-in.
  EXPECT_FALSE(sent.header("authorization"));
}

// One sign-in by ada stands through every failure below. After each group the memory, and the file
// where it can still be reached, must hold her token.
TEST_F(SignInCommands, SignInFailuresLeaveTheEarlierSignIn) {
  signed_in(ada);
  service.once("POST", "/api/auth/sign-in/email-otp", json(400, R"({"code":"OTP_EXPIRED"})"));
  EXPECT_EQ(call("sign_in", R"({"email":"a@b.c","code":"1","name":"A"})").text,
            error("That code has expired. Ask for a new one."));

  service.once("POST", "/api/auth/sign-in/email-otp",
               json(200, R"({"user":{"id":"u","email":"e"}})"));
  auto undecodable = call("sign_in", R"({"email":"a@b.c","code":"1","name":"A"})");
  EXPECT_FALSE(undecodable.ok);
  EXPECT_TRUE(undecodable.text.starts_with(
      "\"unexpected answer from signing in: error decoding response body for url (" +
      service.base() + "/api/auth/sign-in/email-otp): missing field `token`"))
      << undecodable.text;

  // A token that would split every request it is sent with signs nobody in.
  for (const char* token :
       {"TOK\\r\\nX-Evil: 1\\r\\n\\r\\nGET /smuggled", "TOK\\nX", "T\\u0000K"}) {
    SCOPED_TRACE(token);
    // The tokens hold JSON escapes, which turn into real line breaks and a NUL only when the body
    // is decoded. A raw NUL here would end the C string early and never reach the check.
    service.once("POST", "/api/auth/sign-in/email-otp",
                 json(200, std::string(R"({"token":")") + token +
                               R"(","user":{"id":"u2","email":"b@c.d","name":"B"}})"));
    EXPECT_EQ(call("sign_in", R"({"email":"b@c.d","code":"1","name":"B"})").text,
              error("unexpected answer from signing in: the token holds a line break or NUL"));
  }
  EXPECT_EQ(in_memory()->token, ada.token);
  EXPECT_EQ(file.load(app::api_base(app::Target::production))->token, ada.token);

  // The keyring is gone: nothing is saved, nothing changes in memory.
  protector.set_reachable(false);
  service.once("POST", "/api/auth/sign-in/email-otp",
               json(200, R"({"token":"new","user":{"id":"u2","email":"b@c.d","name":"B"}})"));
  // Saving comes before the change in memory, so a save that fails ends the command with ada still
  // signed in on both sides.
  auto unsaved = call("sign_in", R"({"email":"b@c.d","code":"1","name":"B"})");
  EXPECT_FALSE(unsaved.ok);
  EXPECT_TRUE(unsaved.text.starts_with("\"couldn't remember the sign-in: ")) << unsaved.text;
  // "new" is the token from the reply, and an error shown to the user must not contain it.
  EXPECT_EQ(unsaved.text.find("new"), std::string::npos);
  // The protector is back before the load below, so that the load tests what the failed save left
  // in the file and not the missing keyring.
  protector.set_reachable(true);
  EXPECT_EQ(in_memory()->token, ada.token);
  EXPECT_EQ(file.load(app::api_base(app::Target::production))->token, ada.token);

  // The folder cannot be made: the same.
  std::filesystem::rename(folder, folder.string() + ".moved");
  // A plain file now has the folder's name, so no directory can be made there. The temporary
  // stream closes at the end of this statement, which puts the file in place before the call.
  std::ofstream(folder) << "a file where the folder belongs";
  service.once("POST", "/api/auth/sign-in/email-otp",
               json(200, R"({"token":"new","user":{"id":"u2","email":"b@c.d","name":"B"}})"));
  auto no_folder = call("sign_in", R"({"email":"b@c.d","code":"1","name":"B"})");
  EXPECT_TRUE(no_folder.text.starts_with("\"couldn't make the config directory: "))
      << no_folder.text;
  // Only memory is compared this time, because ada's file went away with the renamed folder.
  EXPECT_EQ(in_memory()->token, ada.token);

  // The folder is still blocked and no reply is queued, yet the answer is about the missing
  // argument: arguments are checked before anything is sent or saved.
  auto missing = call("sign_in", R"({"email":"a@b.c","code":"1"})");
  EXPECT_EQ(missing.text,
            error("invalid args `name` for command `sign_in`: command sign_in missing required "
                  "key name"));
}

TEST_F(SignInCommands, UnreachableServiceNamesTheBase) {
  const fake::RefusingPort gone;
  const std::string base = gone.base();
  setenv("VELLORA_API_URL", base.c_str(), 1);
  auto answer = call("send_code", R"({"email":"a@b.c"})");
  EXPECT_FALSE(answer.ok);
  // The message opens with the base address taken from the environment, followed by the error of
  // the failed request.
  EXPECT_TRUE(answer.text.starts_with("\"couldn't reach " + base + ": error sending request"))
      << answer.text;
}

class AccountCheck : public CommandTest {
 protected:
  AccountCheck() {
    // Both variables are set before the logger is installed, so that they can count for it.
    // Warnings must show, and colour codes would break up the text the tests search for.
    setenv("SPDLOG_LEVEL", "warn", 1);
    setenv("NO_COLOR", "1", 1);
    log::install_once();
  }
  // The answer of `account` and what it logged.
  std::pair<testing::Answer, std::string> checked() {
    ::testing::internal::CaptureStdout();
    auto answer = call("account");
    // Pushes out what stdio still buffers while stdout leads to the capture, so that the log lines
    // land in the text returned.
    std::fflush(stdout);
    return {answer, ::testing::internal::GetCapturedStdout()};
  }
};

TEST_F(AccountCheck, NobodySignedInAsksNothing) {
  auto [answer, logged] = checked();
  EXPECT_EQ(answer.text, "null");
  EXPECT_TRUE(service.requests().empty());
  EXPECT_EQ(logged, "");
}

TEST_F(AccountCheck, NoSessionAtTheServiceSignsOutHere) {
  // The service can say "no session" in two ways, with a 401 or with a 200 whose body is null.
  // Both end the sign-in here without a warning, so ada has to be signed in again for each round.
  for (auto reply : {json(401, R"({"code":"INVALID_OTP"})"), json(200, "null")}) {
    signed_in(ada);
    service.once("GET", "/api/auth/get-session", reply);
    auto [answer, logged] = checked();
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.text, "null");
    EXPECT_FALSE(in_memory());
    EXPECT_FALSE(std::filesystem::exists(account_file()));
    EXPECT_EQ(logged, "");
  }
  EXPECT_EQ(service.requests().back().header("authorization"), "Bearer tok-ada");
}

TEST_F(AccountCheck, KnownSessionRefreshesMemoryAndFile) {
  signed_in(ada);
  // The reply carries no token, so the one in use has to be kept. The unknown fields x and y are
  // passed over, and a null name becomes an empty one.
  service.once(
      "GET", "/api/auth/get-session",
      json(200, R"({"x":1,"user":{"id":"u1","email":"new@example.com","name":null,"y":2}})"));
  auto [answer, logged] = checked();
  EXPECT_EQ(answer.text, R"({"id":"u1","email":"new@example.com","name":""})");
  const api::Signed refreshed{{"u1", "new@example.com", ""}, "tok-ada"};
  EXPECT_EQ(in_memory()->account, refreshed.account);
  EXPECT_EQ(in_memory()->token, "tok-ada");
  EXPECT_EQ(file.load(app::api_base(app::Target::production))->account, refreshed.account);

  // A refresh that cannot write the file still refreshes memory.
  protector.set_reachable(false);
  service.once("GET", "/api/auth/get-session",
               json(200, R"({"user":{"id":"u1","email":"z@example.com","name":"Z"}})"));
  EXPECT_EQ(checked().first.text, R"({"id":"u1","email":"z@example.com","name":"Z"})");
  protector.set_reachable(true);
  EXPECT_EQ(in_memory()->account.email, "z@example.com");
  // Memory and file differ now: the file still has the address from the first refresh, because the
  // second could not be written.
  EXPECT_EQ(file.load(app::api_base(app::Target::production))->account.email, "new@example.com");
}

TEST_F(AccountCheck, OtherOutcomesKeepTheSignInAndWarn) {
  signed_in(ada);
  const std::string saved = R"({"id":"u1","email":"Ada@Example.com","name":"Ada"})";
  struct Case {
    fake::Scripted reply;
    std::string error;
  };
  // An empty object is not the same as null. Null means there is no session and signs out, while
  // an object without a user is an answer that can't be read and so keeps the sign-in.
  const Case cases[] = {
      {json(403, R"({"message":"forbidden"})"), "Forbidden"},
      {json(500, "<html>"), "That didn't work. Try again."},
      {json(200, "{}"), "unexpected answer from the API: error decoding response body for url"},
  };
  for (const auto& c : cases) {
    service.once("GET", "/api/auth/get-session", c.reply);
    auto [answer, logged] = checked();
    EXPECT_EQ(answer.text, saved);
    EXPECT_NE(logged.find("tessivar"), std::string::npos) << logged;
    EXPECT_NE(logged.find("couldn't check the sign-in error=" + c.error), std::string::npos)
        << logged;
    // A warning about the check must not carry the token the check was made with.
    EXPECT_EQ(logged.find("tok-ada"), std::string::npos);
    EXPECT_EQ(in_memory()->account.email, "Ada@Example.com");
  }
  EXPECT_TRUE(file.load(app::api_base(app::Target::production)));
}

// A check answered after the sign-in it checked was replaced leaves the newer one alone.
TEST_F(AccountCheck, StaleCheckCannotEndANewerSignIn) {
  signed_in(ada);
  // The check's refusal arrives only once the newer sign-in is done.
  auto refusal = std::make_shared<fake::Gate>();
  service.once("GET", "/api/auth/get-session", held(json(401, "{}"), refusal));
  service.once("POST", "/api/auth/sign-in/email-otp",
               json(200, R"({"token":"tok-new","user":{"id":"u2","email":"b@c.d","name":"B"}})"));
  auto check = start("account", "{}");
  // Waits until the check has reached the service, so that it was sent with ada's token. A sign-in
  // before that point could let the check go out with tok-new, and nothing would be stale.
  ASSERT_TRUE(service.wait_for_requests(1));
  const bool signed_in_anew = call("sign_in", R"({"email":"b@c.d","code":"1","name":""})").ok;
  refusal->open();
  EXPECT_TRUE(signed_in_anew);

  // The stale check leaves the newer sign-in alone and answers with it.
  const auto answered = check.get();
  EXPECT_TRUE(answered.ok);
  // The 401 was about tok-ada, but memory holds tok-new by the time it arrives. So it ends
  // nothing, and the answer is u2 instead of null.
  EXPECT_NE(answered.text.find(R"("id":"u2")"), std::string::npos) << answered.text;
  EXPECT_EQ(in_memory()->token, "tok-new");
  ASSERT_TRUE(file.load(app::api_base(app::Target::production)));
  EXPECT_EQ(file.load(app::api_base(app::Target::production))->token, "tok-new");
}

TEST_F(AccountCheck, SignOutWithTheServiceUnreachableStillEndsHere) {
  const fake::RefusingPort gone;
  const std::string base = gone.base();
  setenv("VELLORA_API_URL", base.c_str(), 1);
  signed_in(ada);
  ::testing::internal::CaptureStdout();
  auto answer = call("sign_out");
  std::fflush(stdout);
  const std::string logged = ::testing::internal::GetCapturedStdout();
  // A service that can't be reached costs only a warning in the log. The command still answers
  // null, and memory and file are cleared.
  EXPECT_EQ(answer.text, "null");
  EXPECT_NE(logged.find("tessivar::auth"), std::string::npos) << logged;
  EXPECT_NE(logged.find("couldn't reach the API to end the sign-in error=error sending request "
                        "for url (" +
                        base + "/api/auth/sign-out)"),
            std::string::npos)
      << logged;
  EXPECT_EQ(logged.find("tok-ada"), std::string::npos);
  EXPECT_FALSE(in_memory());
  EXPECT_FALSE(std::filesystem::exists(account_file()));
}

TEST_F(SignInCommands, SignOutRefusedWhileLive) {
  signed_in(ada);
  **state.live.try_lock() = app::LiveSession{"s1", "host"};
  // The refusal comes before any effect: no request is sent, and both memory and file keep the
  // sign-in.
  EXPECT_EQ(call("sign_out").text, error("Stop streaming before signing out."));
  EXPECT_TRUE(service.requests().empty());
  EXPECT_TRUE(in_memory());
  EXPECT_TRUE(file.load(app::api_base(app::Target::production)));
}

TEST_F(SignInCommands, ASignInThatFinishesDuringASignOutKeepsItsFile) {
  signed_in(ada);
  auto late = std::make_shared<fake::Gate>();
  service.on("POST", "/api/auth/sign-out", held(json(200, "{}"), late));
  service.on("POST", "/api/auth/sign-in/email-otp",
             json(200, R"({"token":"tok-bo","user":{"id":"u2","email":"bo@c.d","name":"Bo"}})"));
  auto out = start("sign_out", "{}");
  // The result is kept and asserted only after the gate is open. A failed ASSERT returns at once,
  // which would leave the sign-out waiting on a closed gate.
  const bool sent = service.wait_for_requests(1);
  const auto in =
      sent ? call("sign_in", R"({"email":"bo@c.d","code":"1","name":"Bo"})") : testing::Answer{};
  late->open();
  ASSERT_TRUE(sent);
  EXPECT_TRUE(in.ok) << in.text;
  EXPECT_EQ(out.get().text, "null");
  ASSERT_TRUE(in_memory());
  // The sign-out began with tok-ada and finishes after tok-bo was stored. It may end only the
  // sign-in it started with, so bo's stays in memory and in the file.
  EXPECT_EQ(in_memory()->token, "tok-bo");
  ASSERT_TRUE(file.load(app::api_base(app::Target::production)));
  EXPECT_EQ(file.load(app::api_base(app::Target::production))->token, "tok-bo");
}

TEST_F(SignInCommands, SignOutEndsHereWhateverTheServiceSays) {
  // This fixture doesn't set up logging as AccountCheck does, so the test does it before the first
  // warning is due.
  setenv("SPDLOG_LEVEL", "warn", 1);
  setenv("NO_COLOR", "1", 1);
  log::install_once();
  service.on("POST", "/api/auth/sign-out", json(401, "{}"));
  signed_in(ada);
  ::testing::internal::CaptureStdout();
  auto answer = call("sign_out");
  std::fflush(stdout);
  const std::string logged = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.text, "null");
  EXPECT_NE(logged.find("the API refused to end the sign-in status=401 Unauthorized"),
            std::string::npos)
      << logged;
  EXPECT_FALSE(in_memory());
  EXPECT_FALSE(std::filesystem::exists(account_file()));
  const auto sent = service.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer tok-ada");
  EXPECT_EQ(sent[0].body, "{}");

  // Again: nothing to end at the service.
  EXPECT_EQ(call("sign_out").text, "null");
  // The count stays at one: with no token left, the second sign-out has nothing to send and
  // answers null straight away.
  EXPECT_EQ(service.requests().size(), 1u);
}

}  // namespace
}  // namespace vellora::auth
