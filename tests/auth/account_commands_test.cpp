// The e-mail change and the profile commands against the fake service.
#include <gtest/gtest.h>

#include "app/environment.hpp"
#include "fixture.hpp"

namespace vellora::auth {
namespace {

using fake::held;
using fake::json;
using testing::CommandTest;

class EmailChange : public CommandTest {};

TEST_F(EmailChange, SignedOutEveryStepRefusesAndSendsNothing) {
  for (const auto& [name, args] : {std::pair{"confirm_current_email", "{}"},
                                   {"request_email_change", R"({"newEmail":"x@y.z","code":"1"})"},
                                   {"change_email", R"({"newEmail":"x@y.z","code":"1"})"},
                                   {"save_profile", R"({"name":"Ada","headline":""})"}}) {
    auto answer = call(name, args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, error("You're signed out.")) << name;
  }
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(EmailChange, ConfirmSendsTheSavedAddressAsStored) {
  signed_in(ada);
  service.once("POST", "/api/auth/email-otp/send-verification-otp",
               json(200, R"({"dev_code":"42"})"));
  EXPECT_EQ(call("confirm_current_email").text, R"("42")");
  const auto sent = service.requests().at(0);
  EXPECT_EQ(sent.body, R"({"email":"Ada@Example.com","type":"email-verification"})");
  EXPECT_EQ(sent.header("authorization"), "Bearer tok-ada");
}

TEST_F(EmailChange, RequestRefusesTheAddressAlreadyHeld) {
  signed_in({{"u1", "ÖSTEN@Example.com", "Ö"}, "tok"});
  for (const char* same : {"östen@example.com", "  ÖSTEN@EXAMPLE.COM\t", "Östen@example.COM"}) {
    auto answer = call("request_email_change",
                       json::write(json::Value::object({{"newEmail", same}, {"code", "1"}})));
    EXPECT_EQ(answer.text, error("That's the address you already have.")) << same;
  }
  EXPECT_TRUE(service.requests().empty());

  service.once("POST", "/api/auth/email-otp/request-email-change", json(200, "<html>"));
  auto sent = call("request_email_change", R"({"newEmail":" New@Example.COM ","code":" 77 "})");
  EXPECT_TRUE(sent.ok);
  EXPECT_EQ(sent.text, "null");
  EXPECT_EQ(service.requests().at(0).body, R"({"newEmail":"new@example.com","otp":"77"})");

  service.once("POST", "/api/auth/email-otp/request-email-change",
               json(400, R"({"code":"INVALID_OTP"})"));
  EXPECT_EQ(call("request_email_change", R"({"newEmail":"n@e.c","code":""})").text,
            error("That code isn't right. Check it and try again."));
  EXPECT_EQ(service.requests().at(1).body, R"({"newEmail":"n@e.c","otp":""})");
}

TEST_F(EmailChange, ChangeStoresTheAddressThatWasSent) {
  signed_in(ada);
  service.once("POST", "/api/auth/email-otp/change-email", json(200, "whatever"));
  auto answer = call("change_email", R"({"newEmail":"  Ada@Example.com ","code":" 9 "})");
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text, R"({"id":"u1","email":"ada@example.com","name":"Ada"})");
  EXPECT_EQ(service.requests().at(0).body, R"({"newEmail":"ada@example.com","otp":"9"})");
  for (const auto& saved : {*in_memory(), *file.load(app::api_base(app::Target::production))}) {
    EXPECT_EQ(saved.account.email, "ada@example.com");
    EXPECT_EQ(saved.account.name, "Ada");
    EXPECT_EQ(saved.token, "tok-ada");
  }

  // A refused change and an unwritable file both leave the address held.
  service.once("POST", "/api/auth/email-otp/change-email", json(429, "{}"));
  EXPECT_EQ(call("change_email", R"({"newEmail":"b@c.d","code":"1"})").text,
            error("Too many attempts just now. Wait a minute and try again."));
  protector.set_reachable(false);
  service.once("POST", "/api/auth/email-otp/change-email", json(200, ""));
  auto unsaved = call("change_email", R"({"newEmail":"b@c.d","code":"1"})");
  EXPECT_TRUE(unsaved.text.starts_with("\"couldn't remember the sign-in: ")) << unsaved.text;
  EXPECT_EQ(in_memory()->account.email, "ada@example.com");
}

TEST_F(EmailChange, ACutSuccessStillCounts) {
  // The service moved the account and said 200; only the end of its body went missing.
  signed_in(ada);
  auto cut = json(200, R"({"status":true,"message":"changed"})");
  cut.cut_body = true;
  service.once("POST", "/api/auth/email-otp/request-email-change", cut);
  const auto requested =
      call("request_email_change", R"({"newEmail":"new@example.com","code":"1"})");
  EXPECT_TRUE(requested.ok) << requested.text;
  EXPECT_EQ(requested.text, "null");

  service.once("POST", "/api/auth/email-otp/change-email", cut);
  const auto changed = call("change_email", R"({"newEmail":"new@example.com","code":"1"})");
  ASSERT_TRUE(changed.ok) << changed.text;
  EXPECT_EQ(changed.text, R"({"id":"u1","email":"new@example.com","name":"Ada"})");
  EXPECT_EQ(in_memory()->account.email, "new@example.com");
  EXPECT_EQ(file.load(app::api_base(app::Target::production))->account.email, "new@example.com");
}

class ProfileCommands : public CommandTest {
 protected:
  static constexpr const char* kProfile = R"({"name":"Ada L.","headline":null,"photo":null})";
};

TEST_F(ProfileCommands, ReadsAndPhotosGoWithTheTokenWhenThereIsOne) {
  service.on("GET", "/api/account/profile", json(200, kProfile));
  service.on("DELETE", "/api/account/profile/photo", json(200, kProfile));
  service.on("PUT", "/api/account/profile/photo",
             json(200, R"({"name":"Ada L.","headline":"Hi","photo":"https://p/1.png"})"));

  EXPECT_EQ(call("profile").text, kProfile);  // signed out: no token
  signed_in(ada);
  EXPECT_EQ(call("remove_photo").text, kProfile);
  const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0, 0xff, '{'};
  EXPECT_EQ(call("set_photo", png).text,
            R"({"name":"Ada L.","headline":"Hi","photo":"https://p/1.png"})");
  EXPECT_TRUE(call("set_photo", std::vector<uint8_t>{}).ok);

  const auto sent = service.requests();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_FALSE(sent[0].header("authorization"));
  EXPECT_EQ(sent[1].method, "DELETE");
  EXPECT_EQ(sent[1].header("authorization"), "Bearer tok-ada");
  EXPECT_EQ(sent[2].header("content-type"), "application/octet-stream");
  EXPECT_EQ(sent[2].body, std::string(png.begin(), png.end()));
  EXPECT_EQ(sent[3].body, "");
}

TEST_F(ProfileCommands, PhotoThatIsJsonIsRefusedBeforeAnything) {
  signed_in(ada);
  auto answer = call("set_photo", std::string(R"({"bytes":[1,2,3]})"));
  EXPECT_EQ(answer.text, error("That photo didn't arrive. Try choosing it again."));
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(ProfileCommands, ServiceErrorsReachThePerson) {
  service.once("GET", "/api/account/profile", json(403, R"({"error":"not yours"})"));
  service.once("GET", "/api/account/profile", json(502, "<html>"));
  service.once("GET", "/api/account/profile", json(200, R"({"headline":null})"));
  EXPECT_EQ(call("profile").text, error("Not yours."));
  EXPECT_EQ(call("profile").text, error("the session API answered 502 Bad Gateway"));
  EXPECT_EQ(call("profile").text,
            error("error decoding response body for url (" + service.base() +
                  "/api/account/profile): missing field `name` at line 1 column 17"));
}

TEST_F(ProfileCommands, SaveChecksTheTextsFirstThenTheSignIn) {
  EXPECT_EQ(call("save_profile", R"({"name":" \u3000 ","headline":""})").text,
            error("Type the name you'd like people to see."));
  EXPECT_EQ(
      call("save_profile",
           json::write(json::Value::object({{"name", "Ada"}, {"headline", std::string(81, 'x')}})))
          .text,
      error("That line is longer than 80 characters."));
  EXPECT_EQ(call("save_profile", R"({"name":"Ada"})").text,
            error("invalid args `headline` for command `save_profile`: command save_profile "
                  "missing required key headline"));
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(ProfileCommands, SaveSendsTheCleanTextsAndKeepsTheServicesName) {
  signed_in(ada);
  service.once("PUT", "/api/account/profile",
               json(200, R"({"name":"Ada, from the service","headline":null,"photo":null})"));
  auto answer = call("save_profile", R"({"name":"  Ada Typed ","headline":" \t\n\u2003 "})");
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text, R"({"name":"Ada, from the service","headline":null,"photo":null})");
  const auto sent = service.requests().at(0);
  EXPECT_EQ(sent.method, "PUT");
  EXPECT_EQ(sent.body, R"({"headline":null,"name":"Ada Typed"})");
  EXPECT_EQ(sent.header("authorization"), "Bearer tok-ada");
  for (const auto& saved : {*in_memory(), *file.load(app::api_base(app::Target::production))}) {
    EXPECT_EQ(saved.account.name, "Ada, from the service");
    EXPECT_EQ(saved.account.email, ada.account.email);
    EXPECT_EQ(saved.token, ada.token);
  }

  service.once("PUT", "/api/account/profile", json(200, kProfile));
  EXPECT_TRUE(call("save_profile", R"({"name":"A","headline":" Builds\tthings\n  here "})").ok);
  EXPECT_EQ(service.requests().at(1).body, R"({"headline":"Builds things here","name":"A"})");
}

// Signing out while a write-back is in flight: the sign-out stays.
TEST_F(ProfileCommands, SignOutDuringASaveStaysSignedOut) {
  signed_in(ada);
  service.on("POST", "/api/auth/sign-out", json(200, "{}"));
  // Both replies wait until the sign-out is done.
  auto late = std::make_shared<fake::Gate>();
  service.on("PUT", "/api/account/profile",
             held(json(200, R"({"name":"Late","headline":null,"photo":null})"), late));
  service.on("POST", "/api/auth/email-otp/change-email", held(json(200, "{}"), late));

  auto save = start("save_profile", R"({"name":"Late","headline":""})");
  auto change = start("change_email", R"({"newEmail":"late@example.com","code":"1"})");
  const bool both_sent = service.wait_for_requests(2);
  const std::string signed_out = both_sent ? call("sign_out").text : "";
  late->open();
  ASSERT_TRUE(both_sent);
  EXPECT_EQ(signed_out, "null");

  // Both answer what the service did, and neither brings the sign-in back.
  EXPECT_EQ(save.get().text, R"({"name":"Late","headline":null,"photo":null})");
  EXPECT_EQ(change.get().text, R"({"id":"u1","email":"late@example.com","name":"Ada"})");
  EXPECT_FALSE(in_memory());
  EXPECT_FALSE(std::filesystem::exists(account_file()));
}

}  // namespace
}  // namespace vellora::auth
