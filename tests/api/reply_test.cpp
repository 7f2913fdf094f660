#include "api/reply.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/call.hpp"
#include "api/context.hpp"
#include "api/records/account.hpp"
#include "api/records/past.hpp"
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
  auto reply = check_status(get("/api/account/sessions", fake::json(200, "{}")));
  EXPECT_EQ(failure_text([&] { decode(reply, parse_past_sessions); }),
            "error decoding response body for url (" + url("/api/account/sessions") +
                "): missing field `sessions` at line 1 column 2");

  // A redirect that is not followed passes the status check and fails in decoding.
  fake::Scripted moved;
  moved.status = 302;
  reply = check_status(get("/api/account/sessions", moved));
  EXPECT_EQ(failure_text([&] { decode(reply, parse_past_sessions); }),
            "error decoding response body for url (" + url("/api/account/sessions") +
                "): EOF while parsing a value at line 1 column 0");

  reply = get("/api/account/sessions", fake::json(200, R"({"sessions":[]})"));
  EXPECT_TRUE(decode(reply, parse_past_sessions).sessions.empty());
}

TEST_F(ReplyChecks, RedirectIsFollowedAndTheFinalAddressReported) {
  service.on("GET", "/api/elsewhere", fake::json(200, "[]"));
  fake::Scripted moved;
  moved.status = 302;
  moved.headers.emplace_back("location", "/api/elsewhere");
  const auto reply = get("/api/account/sessions", moved);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.url, url("/api/elsewhere"));
  EXPECT_EQ(service.requests().back().header("authorization"), "Bearer tok");
}

TEST_F(ReplyChecks, TokenDoesNotFollowARedirectToAnotherOrigin) {
  fake::FakeService other;
  other.on("GET", "/landing", fake::json(200, "{}"));
  fake::Scripted moved;
  moved.status = 307;
  moved.headers.emplace_back("location", other.base() + "/landing");
  const auto reply = get("/api/account/profile", moved);
  EXPECT_EQ(reply.status, 200);
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_EQ(other.requests()[0].header("authorization"), std::nullopt);
}

TEST_F(ReplyChecks, CommonCheck) {
  struct Case {
    int status;
    std::string body;
    std::string want;  // empty: passes
  };
  const Case cases[] = {
      {200, R"({"error":"ignored"})", ""},
      {201, "", ""},
      {299, "", ""},
      {400, R"({"error":"title is too long"})", "Title is too long."},
      {403, R"({"error":"élan déjà vu."})", "Élan déjà vu.."},
      {409, R"({"error":"ßig","code":7})", "SSig."},
      {422, R"({"error":""})", "."},
      {500, R"({"error":"x"})", "X."},
      {404, R"({"error":null})", "the session API answered 404 Not Found"},
      {404, "{}", "the session API answered 404 Not Found"},
      {404, "<html><body>Not here</body></html>", "the session API answered 404 Not Found"},
      {404, "", "the session API answered 404 Not Found"},
      {404, R"({"error":"a","error":"b"})", "the session API answered 404 Not Found"},
      {302, "", "the session API answered 302 Found"},
      {599, R"({"error":5})", "the session API answered 599 <unknown status code>"},
  };
  for (const auto& c : cases) {
    auto reply = get("/api/account/profile", fake::json(c.status, c.body));
    if (c.want.empty()) {
      EXPECT_EQ(check_reply(reply).status, c.status);
    } else {
      EXPECT_EQ(failure_text([&] { check_reply(reply); }), c.want) << c.status << " " << c.body;
    }
  }
}

TEST_F(ReplyChecks, FileCheck) {
  const std::tuple<int, std::string, std::string> cases[] = {
      {200, "{}", ""},
      {413, R"({"error":"file too large"})", "file too large"},
      {400, R"({"error":""})", "the session API answered 400 Bad Request"},
      {404, "{}", "the session API answered 404 Not Found"},
      {502, "<html>", "the session API answered 502 Bad Gateway"},
  };
  for (const auto& [status, body, want] : cases) {
    auto reply = get("/api/sessions/s/files", fake::json(status, body));
    if (status < 300) {
      EXPECT_EQ(check_file_reply(reply).status, status);
    } else {
      EXPECT_EQ(failure_text([&] { check_file_reply(reply); }), want) << status << " " << body;
    }
  }
}

TEST_F(ReplyChecks, BodyCutShortIsADecodingError) {
  auto cut = fake::json(200, R"({"sessions":[{"id":"p1","watch_url":"w"}]})");
  cut.cut_body = true;
  const auto reply = get("/api/account/sessions", cut);
  EXPECT_EQ(reply.status, 200);
  ASSERT_TRUE(reply.body_error);
  const auto text = failure_text([&] { decode(reply, parse_past_sessions); });
  EXPECT_THAT(text, ::testing::StartsWith("error decoding response body for url (" +
                                          url("/api/account/sessions") +
                                          "): error reading a body from connection: "));

  cut = fake::json(400, R"({"error":"this is cut somewhere"})");
  cut.cut_body = true;
  EXPECT_EQ(failure_text([&] { check_reply(get("/api/account/profile", cut)); }),
            "the session API answered 400 Bad Request");
}

TEST_F(ReplyChecks, CallChecksThenReads) {
  service.once("GET", "/api/account/profile", fake::json(200, R"({"name":"Ann"})"));
  service.once("GET", "/api/account/profile", fake::json(403, R"({"error":"not yours"})"));
  service.once("GET", "/api/account/profile", fake::json(200, R"({"headline":"x"})"));
  service.once("DELETE", "/api/account/profile/photo", fake::json(500, "{}"));
  const auto profile = [&] {
    return run(call(context, context.request(Method::get, "/api/account/profile"),
                    Reach::unreachable_at, check_reply, parse_profile));
  };
  EXPECT_EQ(profile().name, "Ann");
  EXPECT_EQ(failure_text(profile), "Not yours.");
  EXPECT_EQ(failure_text(profile), "error decoding response body for url (" +
                                       url("/api/account/profile") +
                                       "): missing field `name` at line 1 column 16");
  EXPECT_EQ(failure_text([&] {
              run(call(context, context.request(Method::del, "/api/account/profile/photo"),
                       Reach::unreachable_at, check_reply));
            }),
            "the session API answered 500 Internal Server Error");
}

}  // namespace
}  // namespace vellora::api
