/*
 * Runs GET and DELETE calls through an API context against a scripted local service and pins down
 * what each reply check lets through and the exact text it throws otherwise. A test scripts a
 * reply, sends the request, then hands the resulting `Reply` to a check, to `decode`, or to both
 * through `call`. Checks judge the status first, and `decode` turns the body into a record or an
 * error naming the address. The fixture is built anew for each test, so scripted replies and
 * recorded requests do not carry over. Expected texts are assembled at run time because they
 * contain the service's address.
 */
#include "api/reply.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/call.hpp"
#include "api/context.hpp"
#include "api/records/account.hpp"
#include "api/records/past.hpp"
#include "api/run.hpp"
#include "fake_service/fake_service.hpp"
#include "support/curl_transport.hpp"

namespace vellora::api {
namespace {

using vellora::testing::run;

class ReplyChecks : public ::testing::Test {
 protected:
  // The reply has to be scripted before the request goes out, as the service answers from its
  // script. It is registered for this one path, so the target of a followed redirect needs its own
  // registration. Failures to send are thrown from here, before any check sees a reply.
  Reply get(std::string_view path, fake::Scripted reply) {
    service.once("GET", std::string(path), std::move(reply));
    return run(context.send(context.request(Method::get, path), Reach::unreachable_at));
  }
  std::string url(std::string_view path) const { return service.base() + std::string(path); }

  // Must stay declared above `context`: members are initialised in declaration order, and the
  // context's initialiser calls `service.base()`.
  fake::FakeService service;
  ApiContext context =
      make_account_api_context(vellora::testing::curl_transport(), service.base(), "tok");
};

// Turns a thrown `Error` into a comparable string. An action that does not throw yields "(no
// error)", which then shows up as a mismatch in the assertion. Exceptions of other types pass
// through and fail the test.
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
  // The edges matter here: 399 still passes, 400 opens the client error range, 499 closes it and
  // 500 opens the server error range.
  const Case cases[] = {
      {200, ""},
      {204, ""},
      {302, ""},  // a redirect without Location is not followed
      {399, ""},
      {400, "HTTP status client error (400 Bad Request) for url ({})"},
      {401, "HTTP status client error (401 Unauthorized) for url ({})"},
      // The fake service's server sends phrases of its own for the statuses without a standard
      // one, and those are what the service said.
      {499, "HTTP status client error (499 Client Closed Request) for url ({})"},
      {500, "HTTP status server error (500 Internal Server Error) for url ({})"},
      {503, "HTTP status server error (503 Service Unavailable) for url ({})"},
      {599, "HTTP status server error (599 Network Connect Timeout Error) for url ({})"},
  };
  for (const auto& c : cases) {
    // Every case carries an error message in its body, yet "nope" appears in no expected text:
    // `check_status` builds its message from the status and address alone.
    auto reply = get("/api/account/sessions", fake::json(c.status, R"({"error":"nope"})"));
    SCOPED_TRACE(c.status);
    auto want = c.want;
    // Fills the two-character placeholder with the requested address. Passing cases have no
    // placeholder and stay empty, which the branch below relies on.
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
  // The object `{}` is two characters long, and the missing field is noticed at its closing brace,
  // hence column 2.
  EXPECT_EQ(failure_text([&] { decode(reply, parse_past_sessions); }),
            "error decoding response body for url (" + url("/api/account/sessions") +
                "): missing field `sessions` at line 1 column 2");

  // A redirect that is not followed passes the status check and fails in decoding.
  fake::Scripted moved;
  moved.status = 302;
  // No body was scripted, so the reader meets the end of input before the first character: column
  // 0.
  reply = check_status(get("/api/account/sessions", moved));
  EXPECT_EQ(failure_text([&] { decode(reply, parse_past_sessions); }),
            "error decoding response body for url (" + url("/api/account/sessions") +
                "): EOF while parsing a value at line 1 column 0");

  // An empty list is a valid answer, unlike the absent field above. `decode` also works on a reply
  // that went through no status check.
  reply = get("/api/account/sessions", fake::json(200, R"({"sessions":[]})"));
  EXPECT_TRUE(decode(reply, parse_past_sessions).sessions.empty());
}

TEST_F(ReplyChecks, RedirectIsFollowedAndTheFinalAddressReported) {
  // Registered with `on` because `get` scripts only the first hop; the relative location resolves
  // against the same service.
  service.on("GET", "/api/elsewhere", fake::json(200, "[]"));
  fake::Scripted moved;
  moved.status = 302;
  moved.headers.emplace_back("location", "/api/elsewhere");
  const auto reply = get("/api/account/sessions", moved);
  EXPECT_EQ(reply.status, 200);
  // The reply carries the address that finally answered, and that is the one later error texts
  // quote.
  EXPECT_EQ(reply.url, url("/api/elsewhere"));
  // The last recorded request is the one made after the redirect, so this shows the token is sent
  // again within the same origin.
  EXPECT_EQ(service.requests().back().header("authorization"), "Bearer tok");
}

TEST_F(ReplyChecks, TokenNeverFollowsARedirectToAnotherOrigin) {
  // A second service has a different base address, which makes it another origin for the redirect
  // rule.
  fake::FakeService other;
  other.on("GET", "/landing", fake::json(200, "{}"));
  fake::Scripted moved;
  moved.status = 307;
  // The query is there to be dropped: the expected text names the target as `/landing` without
  // `?token=t`.
  moved.headers.emplace_back("location", other.base() + "/landing?token=t");
  EXPECT_EQ(failure_text([&] { get("/api/account/profile", moved); }),
            "session API unreachable at " + service.base() + ": error sending request for url (" +
                url("/api/account/profile") + "): redirect to " + other.base() +
                "/landing refused: a request with a body or a credential stays with its origin");
  // The refusal comes before any contact, so the other service has not even seen a request without
  // the token.
  EXPECT_TRUE(other.requests().empty());
}

// Plants a secret in four places: a redirect's query, the base address's user part, a request's
// query, and the last two together on a connection that fails.
TEST_F(ReplyChecks, ErrorTextsShowAddressesWithoutCredentials) {
  fake::Scripted moved;
  moved.status = 302;
  moved.headers.emplace_back("location", "/api/x?token=redirect-secret");
  // Needs `on`, since this path is asked for twice: once through the redirect and once directly
  // with the user part in the address.
  service.on("GET", "/api/x", fake::json(404, "{}"));
  service.on("GET", "/api/y", fake::json(200, "[]"));
  auto with_userinfo =
      make_account_api_context(vellora::testing::curl_transport(),
                               "http://user:pw-secret@" + service.base().substr(7), "tok");
  const fake::RefusingPort closed;
  auto unreachable =
      make_account_api_context(vellora::testing::curl_transport(),
                               "http://user:pw-secret@" + closed.base().substr(7), "tok");

  const std::string texts[] = {
      failure_text([&] { check_status(get("/api/account/sessions", moved)); }),
      failure_text([&] {
        check_status(run(with_userinfo.send(with_userinfo.request(Method::get, "/api/x"),
                                            Reach::unreachable_at)));
      }),
      failure_text([&] {
        // The scripted body `[]` is valid JSON but not a profile, so the failure comes from
        // decoding and not from the status.
        decode(run(context.send(context.request(Method::get, "/api/y?token=query-secret"),
                                Reach::unreachable_at)),
               parse_profile);
      }),
      failure_text([&] {
        run(unreachable.send(unreachable.request(Method::get, "/api/x?token=query-secret"),
                             Reach::unreachable_at));
      }),
  };
  EXPECT_EQ(texts[0], "HTTP status client error (404 Not Found) for url (" + url("/api/x") + ")");
  EXPECT_EQ(texts[1], texts[0]);
  // Only the start is compared from here on, as the rest is the reader's or the transport's own
  // wording.
  EXPECT_THAT(texts[2], ::testing::StartsWith("error decoding response body for url (" +
                                              url("/api/y") + "): "));
  EXPECT_THAT(texts[3], ::testing::StartsWith("session API unreachable at " + closed.base() +
                                              ": error sending request for url (" + closed.base() +
                                              "/api/x): "));
  // Each planted value contains "secret", so one search covers them, including the tails that the
  // prefix comparisons leave open.
  for (const auto& text : texts)
    EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("secret")));
}

// `check_reply` accepts only the 2xx cases here, so 302 fails although `check_status` lets it
// pass. A non-empty string in `error` becomes the message, with its first letter capitalised and a
// full stop appended even after an existing one: "title is too long" gives "Title is too long.".
// Capitalising can lengthen the text, as "ß" becomes "SS". An empty, null, numeric, missing or
// duplicated `error`, or a body that is not JSON, falls back to the status line.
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
      {422, R"({"error":""})", "the session API answered 422 Unprocessable Entity"},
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

// `check_file_reply` passes the service's message on unchanged: "file too large" keeps its small
// letter and gains no full stop. The fallback to the status works as in `check_reply`.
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

TEST_F(ReplyChecks, ALostBodyFailsOnlyItsReadingAndLeavesTheStatusToDecide) {
  auto cut = fake::json(200, R"({"sessions":[{"id":"p1","watch_url":"w"}]})");
  cut.cut_body = true;
  auto stalled = cut;
  // `stalled` was copied from `cut`, so the cut has to be switched off for the stall to be the
  // only fault.
  stalled.cut_body = false;
  stalled.stall_body = true;
  service.on("GET", "/api/stalled", stalled);
  Limits limits;
  // A short limit makes the stalled body time out after about a second. It applies to `impatient`
  // alone; the fixture's context keeps its defaults.
  limits.stall = std::chrono::seconds(1);
  auto impatient =
      make_account_api_context(vellora::testing::curl_transport(), service.base(), "tok", limits);
  // Sending does not throw when the body is lost. The reply comes back with its status, and the
  // failure is kept in it until something reads the body.
  const auto cut_reply = get("/api/account/sessions", cut);
  const auto stalled_reply =
      run(impatient.send(impatient.request(Method::get, "/api/stalled"), Reach::unreachable_at));
  // The success stands: a call that needs nothing but the status is done.
  EXPECT_EQ(check_reply(cut_reply).status, 200);
  EXPECT_EQ(check_status(stalled_reply).status, 200);
  // Reading the body is what fails.
  const std::string texts[] = {
      failure_text([&] { decode(cut_reply, parse_past_sessions); }),
      failure_text([&] { decode(stalled_reply, parse_past_sessions); }),
  };
  EXPECT_THAT(texts[0], ::testing::StartsWith("error decoding response body for url (" +
                                              url("/api/account/sessions") +
                                              "): error reading a body from connection: "));
  EXPECT_THAT(texts[1],
              ::testing::StartsWith("error decoding response body for url (" + url("/api/stalled") +
                                    "): error reading a body from connection: "
                                    "operation timed out: "));
  // Never a half body that happens to parse.
  EXPECT_EQ(cut_reply.body, "");

  // The same loss on a refused request: the service's message cannot be used, so the text falls
  // back to the status.
  cut = fake::json(400, R"({"error":"this is cut somewhere"})");
  cut.cut_body = true;
  const auto refusal = get("/api/account/profile", cut);
  // Guards the next comparison: had the body arrived whole, the message would come from its
  // `error` field. `ASSERT` ends the test here if the cut did not take effect.
  ASSERT_TRUE(refusal.body_error);
  EXPECT_EQ(failure_text([&] { check_reply(refusal); }),
            "the session API answered 400 Bad Request");
}

TEST_F(ReplyChecks, CallChecksThenReads) {
  // Replies scripted with `once` for the same path are used up in order, one per request.
  service.once("GET", "/api/account/profile", fake::json(200, R"({"name":"Ann"})"));
  service.once("GET", "/api/account/profile", fake::json(403, R"({"error":"not yours"})"));
  service.once("GET", "/api/account/profile", fake::json(200, R"({"headline":"x"})"));
  service.once("DELETE", "/api/account/profile/photo", fake::json(500, "{}"));
  // Each invocation sends a new request and so takes the next scripted reply; the three assertions
  // below depend on their order.
  const auto profile = [&] {
    return run(call(context, context.request(Method::get, "/api/account/profile"),
                    Reach::unreachable_at, check_reply, parse_profile));
  };
  EXPECT_EQ(profile().name, "Ann");
  // The check runs before the reader, so the refusal's message is reported and not a missing
  // `name`.
  EXPECT_EQ(failure_text(profile), "Not yours.");
  // The body `{"headline":"x"}` is 16 characters long, and the missing field is reported at its
  // closing brace.
  EXPECT_EQ(failure_text(profile), "error decoding response body for url (" +
                                       url("/api/account/profile") +
                                       "): missing field `name` at line 1 column 16");
  // Without a reader, `call` stops after the check, which suits requests where only the status
  // matters.
  EXPECT_EQ(failure_text([&] {
              run(call(context, context.request(Method::del, "/api/account/profile/photo"),
                       Reach::unreachable_at, check_reply));
            }),
            "the session API answered 500 Internal Server Error");
}

}  // namespace
}  // namespace vellora::api
