#include "api/reply.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/context.hpp"
#include "api/run.hpp"
#include "fake_service/fake_service.hpp"

namespace vellora::api {
namespace {

using vellora::testing::run;

class ReplyChecks : public ::testing::Test {
 protected:
  Reply get(std::string_view path, fake::Scripted reply) {
    service.once("GET", std::string(path), std::move(reply));
    return run(context.send(context.request(Method::get, path), Reach::unreachable_at));
  }
  std::string url(std::string_view path) const { return service.base() + std::string(path); }

  fake::FakeService service;
  ApiContext context = make_account_api_context(service.base(), "tok");
};

std::string failure_text(auto&& action) {
  try {
    action();
  } catch (const Error& e) {
    return e.text();
  }
  return "(no error)";
}

TEST_F(ReplyChecks, StatusCheck) {
  struct Case {
    int status;
    std::string want;  // empty: passes
  };
  const Case cases[] = {
      {200, ""},
      {204, ""},
      {302, ""},  // a redirect without Location is not followed
      {399, ""},
      {400, "HTTP status client error (400 Bad Request) for url ({})"},
      {401, "HTTP status client error (401 Unauthorized) for url ({})"},
      {499, "HTTP status client error (499 <unknown status code>) for url ({})"},
      {500, "HTTP status server error (500 Internal Server Error) for url ({})"},
      {503, "HTTP status server error (503 Service Unavailable) for url ({})"},
      {599, "HTTP status server error (599 <unknown status code>) for url ({})"},
  };
  for (const auto& c : cases) {
    auto reply = get("/api/account/sessions", fake::json(c.status, R"({"error":"nope"})"));
    SCOPED_TRACE(c.status);
    auto want = c.want;
    if (auto at = want.find("{}"); at != std::string::npos) {
      want.replace(at, 2, url("/api/account/sessions"));
    }
    if (want.empty()) {
      EXPECT_EQ(check_status(reply).status, c.status);
    } else {
      EXPECT_EQ(failure_text([&] { check_status(reply); }), want) << c.status;
    }
  }
}

TEST_F(ReplyChecks, DecodingErrorNamesTheAddressAndTheReader) {
  auto reply = get("/api/account/sessions", fake::json(200, "{}"));
  auto refuse = [](std::string_view) -> int {
    throw Error("missing field `sessions` at line 1 column 2");
  };
  EXPECT_EQ(failure_text([&] { decode(reply, refuse); }),
            "error decoding response body for url (" + url("/api/account/sessions") +
                "): missing field `sessions` at line 1 column 2");
  EXPECT_EQ(decode(reply, [](std::string_view body) { return body.size(); }), 2u);
}

TEST_F(ReplyChecks, RedirectIsFollowedAndTheFinalAddressReported) {
  service.on("GET", "/api/elsewhere", fake::json(200, "[]"));
  fake::Scripted moved;
  moved.status = 302;
  moved.headers.emplace_back("location", "/api/elsewhere");
  const auto reply = get("/api/account/sessions", moved);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.url, url("/api/elsewhere"));
}

}  // namespace
}  // namespace vellora::api
