// Records read strictly and written back compactly, keys in declared order.
#include <gtest/gtest.h>

#include <functional>

#include "api/records/account.hpp"
#include "api/records/live.hpp"
#include "api/records/past.hpp"
#include "api/records/schedule.hpp"
#include "api/records/search.hpp"
#include "api/records/session.hpp"

namespace vellora::api {
namespace {

// Reads a body and writes what was read (or "!" and the error text).
using Codec = std::function<std::string(std::string_view)>;

// One row of a table: `what` names the case in a failure message, `body` is the input and `want`
// the exact output, or "!" and the exact error text. Columns count characters of the body, so
// changing the text before a fault shifts the expected column.
struct Case {
  const char* what;
  std::string body;
  std::string want;
};

// Turns a refusal into text so that success and failure share one comparison. An exception of a
// type other than Error passes through and fails the calling test.
std::string outcome(const Codec& codec, std::string_view body) {
  try {
    return codec(body);
  } catch (const Error& e) {
    return "!" + e.text();
  }
}

// A mismatch is recorded without leaving the loop, so the later rows still run.
void check(const Codec& codec, std::initializer_list<Case> cases) {
  for (const auto& c : cases)
    EXPECT_EQ(outcome(codec, c.body), c.want) << c.what;
}

// Read-only records are shown through a JSON object of their fields, to compare with.
std::string show(const User& u) {
  return json::write(json::Value::object({{"id", u.id}, {"email", u.email}, {"name", u.name}}));
}

TEST(AccountRecords, User) {
  // A user's name may be absent or null, in an object or at the end of an array. The two values
  // before it are required: `["u1"]` fails at its closing bracket, column 6, with one value read.
  // A fourth value is refused at the comma that announces it, column 14, before the value itself
  // is looked at.
  check(
      [](std::string_view b) { return show(parse_user(b)); },
      {
          {"null name", R"({"id":"u1","email":"a@b.c","name":null})",
           R"({"id":"u1","email":"a@b.c","name":null})"},
          {"array without name", R"(["u1","a@b.c"])", R"({"id":"u1","email":"a@b.c","name":null})"},
          {"short array", R"(["u1"])",
           "!invalid length 1, expected struct User with 3 elements at line 1 column 6"},
          {"long array", R"(["u1","e","n","x"])", "!trailing characters at line 1 column 14"},
          {"not a record", R"("u1")",
           "!invalid type: string \"u1\", expected struct User at line 1 column 4"},
          {"number for text", R"({"id":7,"email":"e"})",
           "!invalid type: integer `7`, expected a string at line 1 column 7"},
      });
}

TEST(AccountRecords, Account) {
  // Unlike a user, an account needs a name that is text: null is refused at column 38, its last
  // letter. Input keys may come in another order and unknown ones are skipped with their nested
  // values, while the output has just id, email and name. With several keys missing, `{}` reports
  // the first declared one.
  check([](std::string_view b) { return send_account(parse_account(b)); },
        {
            {"order", R"({ "name":"Ann", "email":"a@b.c", "id":"u1", "extra":{"x":[1,{}]} })",
             R"({"id":"u1","email":"a@b.c","name":"Ann"})"},
            {"null name", R"({"id":"u1","email":"a@b.c","name":null})",
             "!invalid type: null, expected a string at line 1 column 38"},
            {"empty object names the first key", "{}", "!missing field `id` at line 1 column 2"},
            {"null", "null", "!invalid type: null, expected struct Account at line 1 column 4"},
        });
  // Converting a user fills a missing name with an empty string, because an account has no way to
  // say that the name is absent.
  EXPECT_EQ(send_account(Account::from_user(parse_user(R"({"id":"u","email":"e"})"))),
            R"({"id":"u","email":"e","name":""})");
}

TEST(AccountRecords, SignInAndSession) {
  const auto sign_in = parse_sign_in(R"({"token":"t0k","user":{"id":"u","email":"e"}})");
  EXPECT_EQ(sign_in.token, "t0k");
  EXPECT_EQ(show(sign_in.user), R"({"id":"u","email":"e","name":null})");
  // White space after the record is skipped before the check for further text, so the second
  // object is reported at its own brace, column 45, and not at the space before it.
  check([](std::string_view b) { return show(parse_sign_in(b).user); },
        {
            {"null", "null", "!invalid type: null, expected struct SignIn at line 1 column 4"},
            {"second object", R"({"token":"t","user":{"id":"u","email":"e"}} {})",
             "!trailing characters at line 1 column 45"},
            {"array with the token only", R"(["t"])",
             "!invalid length 1, expected struct SignIn with 2 elements at line 1 column 5"},
        });

  // The literal null, with or without white space around it, gives an empty optional. An object
  // must still hold a user: `{}` is an error and not another way of saying null.
  EXPECT_EQ(parse_current_session("null"), std::nullopt);
  EXPECT_EQ(parse_current_session(" null \n"), std::nullopt);
  const auto current = parse_current_session(R"({"user":{"id":"u","email":"e"},"session":{}})");
  ASSERT_TRUE(current);
  EXPECT_EQ(current->user.name, std::nullopt);
  EXPECT_EQ(outcome([](std::string_view b) { return show(parse_current_session(b)->user); }, "{}"),
            "!missing field `user` at line 1 column 2");
}

TEST(AccountRecords, ErrorBodies) {
  for (auto* body : {"{}", "[null]", R"({"error":null})"}) {
    EXPECT_EQ(parse_refusal(body).error, std::nullopt) << body;
    EXPECT_EQ(parse_file_failure(body).error, std::nullopt) << body;
  }
  // An array may end before a value the record gives a default, as `dev_code` has. Being optional
  // is not enough, which is why the refusal record below rejects the same `[]`.
  EXPECT_EQ(parse_sent("{}").dev_code, std::nullopt);
  EXPECT_EQ(parse_sent("[]").dev_code, std::nullopt);
  EXPECT_EQ(parse_sent(R"({"dev_code":"123456"})").dev_code, "123456");
  const auto failure = parse_sign_in_failure(R"({"code":"INVALID_OTP","message":"Bad"})");
  EXPECT_EQ(failure.code, "INVALID_OTP");
  EXPECT_EQ(failure.message, "Bad");
  EXPECT_EQ(failure.error, std::nullopt);
  EXPECT_EQ(parse_sign_in_failure("{}").code, std::nullopt);

  // A key counts as seen once read, even with the value null, so the second `error` is a
  // duplicate. It is reported at the end of the repeated key, column 21, before its value is read.
  check([](std::string_view b) { return parse_refusal(b).error.value_or("(none)"); },
        {
            {"duplicate after null", R"({"error":null,"error":"x"})",
             "!duplicate field `error` at line 1 column 21"},
            {"array too long", R"(["x","y"])", "!trailing characters at line 1 column 5"},
            {"empty array: even optional keys are needed", "[]",
             "!invalid length 0, expected struct Refusal with 1 element at line 1 column 2"},
            {"number", R"({"error":5})",
             "!invalid type: integer `5`, expected a string at line 1 column 10"},
        });
  EXPECT_EQ(outcome([](std::string_view b) { return send_profile(parse_profile(b)); }, "[]"),
            "!invalid length 0, expected struct Profile with 3 elements at line 1 column 2");
}

TEST(AccountRecords, ProfileSignedUnfinished) {
  // A headline or photo left out is written back as null, so the output has the three keys
  // whatever was given. Quotes inside a text are unescaped on reading and escaped again on
  // writing.
  check([](std::string_view b) { return send_profile(parse_profile(b)); },
        {
            {"only a name", R"({"name":"Ann"})", R"({"name":"Ann","headline":null,"photo":null})"},
            {"all", R"({"photo":"https://p/x.png","headline":"Hi \"you\"","name":"Ann"})",
             R"({"name":"Ann","headline":"Hi \"you\"","photo":"https://p/x.png"})"},
            {"empty object", "{}", "!missing field `name` at line 1 column 2"},
        });
  // The output puts the account first even when the file starts with the token. A nested account
  // is checked at its own closing brace: the missing name is reported at column 33, while the
  // token after it is still unread.
  check([](std::string_view b) { return json::write(parse_signed(b).to_json()); },
        {
            {"file", R"({"token":"t","account":{"name":"","email":"e","id":"u"}})",
             R"({"account":{"id":"u","email":"e","name":""},"token":"t"})"},
            {"account without name", R"({"account":{"id":"u","email":"e"},"token":"t"})",
             "!missing field `name` at line 1 column 33"},
        });
  check([](std::string_view b) { return json::write(parse_unfinished(b).to_json()); },
        {
            {"note", R"({"base":"http://127.0.0.1:8787","host_token":"h","id":"s"})",
             R"({"id":"s","host_token":"h","base":"http://127.0.0.1:8787"})"},
            {"no base", R"({"id":"s","host_token":"h"})",
             "!missing field `base` at line 1 column 27"},
        });
}

// Flattens the session for comparison: relay_url and broadcast move up from the nested grant, and
// `is_public` is shown as "public". The expected texts are therefore not in the format a session
// is read in.
std::string show(const Session& s) {
  return json::write(json::Value::object({{"id", s.id},
                                          {"watch_url", s.watch_url},
                                          {"password", s.password},
                                          {"host_token", s.host_token},
                                          {"relay_url", s.publish.relay_url},
                                          {"broadcast", s.publish.broadcast},
                                          {"public", s.is_public}}));
}

TEST(SessionRecords, Session) {
  // A valid session cut off before its closing brace, so that rows can add keys or just the brace.
  // It is 129 characters long; `,"public":null` adds 14, which puts the end of null at column 143,
  // as expected below.
  const std::string head =
      R"({"id":"s1","watch_url":"https://w/s1","password":"pw","host_token":"h",)"
      R"("publish":{"relay_url":"https://relay/x","broadcast":"b1"})";
  const std::string shown =
      R"({"id":"s1","watch_url":"https://w/s1","password":"pw","host_token":"h",)"
      R"("relay_url":"https://relay/x","broadcast":"b1","public":)";
  // `public` is false when absent, but null is not the same as absent and is refused. In the array
  // form the grant may be an array too, and public may be left off the end. The host token is
  // checked after its JSON escapes are decoded: a real line break inside it would start a new line
  // in an HTTP header that carried it. That refusal is about the content, so its message has no
  // position.
  check(
      [](std::string_view b) { return show(parse_session(b)); },
      {
          {"public absent", head + "}", shown + "false}"},
          {"public true", head + R"(,"public":true})", shown + "true}"},
          {"public null", head + R"(,"public":null})",
           "!invalid type: null, expected a boolean at line 1 column 143"},
          {"extra keys", head + R"(,"title":"T","meta":{"a":[1,2,{"b":null}]}})", shown + "false}"},
          {"id twice", R"({"id":"s1","id":"s1"})", "!duplicate field `id` at line 1 column 15"},
          {"grant without broadcast",
           R"({"id":"s","watch_url":"w","password":"p","host_token":"h",)"
           R"("publish":{"relay_url":"r"}})",
           "!missing field `broadcast` at line 1 column 85"},
          {"array", R"(["s","w","p","h",["r","b"]])",
           R"({"id":"s","watch_url":"w","password":"p","host_token":"h","relay_url":"r",)"
           R"("broadcast":"b","public":false})"},
          {"not a record", "true",
           "!invalid type: boolean `true`, expected struct Session at line 1 column 4"},
          {"host token that splits a request",
           R"({"id":"s","watch_url":"w","password":"p","host_token":"h\r\nX: 1",)"
           R"("publish":{"relay_url":"r","broadcast":"b"}})",
           "!the host token holds a line break or NUL"},
      });
}

TEST(SessionRecords, SharedFiles) {
  // 4294967295 is the largest 32-bit count, and one more is an invalid value. 18446744073709551616
  // does not fit 64 bits either, so it is read as floating point and refused as the wrong type.
  // 1e3 is refused the same way although it equals 1000, because an exponent makes a number
  // floating point. Kind, created_at and downloads have defaults; the status does not. On output a
  // control character stays escaped, while é is written as itself.
  check([](std::string_view b) { return send_shared_file(parse_shared_file(b)); },
        {
            {"defaults", R"({"id":"f","name":"a.pdf","size":3,"status":"ready"})",
             R"({"id":"f","name":"a.pdf","size":3,"kind":"","status":"ready","created_at":0,)"
             R"("downloads":0})"},
            {"widths at their limits",
             R"({"id":"f","name":"n","size":18446744073709551615,"kind":"application/pdf",)"
             R"("status":"ready","created_at":1700000000,"downloads":4294967295})",
             R"({"id":"f","name":"n","size":18446744073709551615,"kind":"application/pdf",)"
             R"("status":"ready","created_at":1700000000,"downloads":4294967295})"},
            {"downloads beyond u32",
             R"({"id":"f","name":"n","size":1,"status":"s","downloads":4294967296})",
             "!invalid value: integer `4294967296`, expected u32 at line 1 column 65"},
            {"size beyond u64", R"({"id":"f","name":"n","size":18446744073709551616,"status":"s"})",
             "!invalid type: floating point `18446744073709551616.0`, expected u64 at line 1 "
             "column 48"},
            {"negative size", R"({"id":"f","name":"n","size":-1,"status":"s"})",
             "!invalid value: integer `-1`, expected u64 at line 1 column 30"},
            {"fraction", R"({"id":"f","name":"n","size":1.5,"status":"s"})",
             "!invalid type: floating point `1.5`, expected u64 at line 1 column 31"},
            {"exponent", R"({"id":"f","name":"n","size":1e3,"status":"s"})",
             "!invalid type: floating point `1000.0`, expected u64 at line 1 column 31"},
            {"no status", R"({"id":"f","name":"n","size":1})",
             "!missing field `status` at line 1 column 30"},
            {"escapes",
             "{\"id\":\"f\\\\\",\"name\":\"a\\u0001\\t\u00e9\",\"size\":1,\"status\":\"s\"}",
             "{\"id\":\"f\\\\\",\"name\":\"a\\u0001\\t\u00e9\",\"size\":1,\"kind\":\"\",\"status\":"
             "\"s\","
             "\"created_at\":0,\"downloads\":0}"},
        });
  // The wrapper with the key `files` is needed on input and dropped on output, which is a bare
  // array in the order received. White space may surround the body, but a comma after it is
  // further text, refused at column 13.
  check(
      [](std::string_view b) { return send_shared_files(parse_listed(b).files); },
      {
          {"empty", R"({"files":[]} )", "[]"},
          {"two in order",
           R"({"files":[{"id":"b","name":"n","size":1,"status":"s"},)"
           R"({"id":"a","name":"n","size":2,"status":"s"}]})",
           R"([{"id":"b","name":"n","size":1,"kind":"","status":"s","created_at":0,"downloads":0},)"
           R"({"id":"a","name":"n","size":2,"kind":"","status":"s","created_at":0,"downloads":0}])"},
          {"no files", "{}", "!missing field `files` at line 1 column 2"},
          {"null files", R"({"files":null})",
           "!invalid type: null, expected a sequence at line 1 column 13"},
          {"white space after", "\t{\"files\":[]}\r\n ", "[]"},
          {"comma after", R"({"files":[]},)", "!trailing characters at line 1 column 13"},
      });
  EXPECT_EQ(parse_started(R"({"id":"up","part_size":5242880})").part_size, 5242880u);
  // The quotes are part of the etag itself and have to survive decoding.
  EXPECT_EQ(parse_uploaded(R"({"etag":"\"abc\""})").etag, "\"abc\"");
}

TEST(LiveAnswers, Written) {
  // Fields left out of the initialiser show their defaults in the output: the flags are false and
  // the state is "connecting". The nullopt screen is written as null in its place, so the list
  // keeps its length. JSON doubles each backslash; the ordinary C++ string here doubles them as
  // well, but the raw strings expected below do not.
  LiveInfo info{.id = "s1",
                .watch_url = "https://w/s1",
                .host_url = "https://w/s1#host=h",
                .invite_url = "https://w/s1#p=a\"b\\c",
                .password = "a\"b\\c",
                .started_at = 1765900000123,
                .screens = {"monitor:\\\\.\\DISPLAY1", std::nullopt}};
  EXPECT_EQ(send_live_info(info),
            R"({"id":"s1","watch_url":"https://w/s1","host_url":"https://w/s1#host=h",)"
            R"("invite_url":"https://w/s1#p=a\"b\\c","password":"a\"b\\c",)"
            R"("started_at":1765900000123,"record":false,"mic":false,"camera":false,)"
            R"("paused":false,"redact":false,"screens":["monitor:\\\\.\\DISPLAY1",null],)"
            R"("state":"connecting"})");
  // Reading the text back proves the escaping: the quote and the backslash in the password have to
  // return unchanged.
  EXPECT_EQ(json::parse(send_live_info(info)).find("password")->as_string(), info.password);
  EXPECT_EQ(send_live_info(std::optional<LiveInfo>{}), "null");
  EXPECT_EQ(send_chat_moment(std::nullopt), "null");
  EXPECT_EQ(send_chat_moment(ChatMoment{"b0", 1234}), R"({"broadcast":"b0","stream_ms":1234})");
  EXPECT_EQ(send_prepared({"s", "w", "w#p=x", "x"}),
            R"({"id":"s","watch_url":"w","invite_url":"w#p=x","password":"x"})");
  const auto event = send_file_progress("file-progress", {"u1", 10, 20});
  EXPECT_EQ(event.name, "file-progress");
  EXPECT_EQ(event.payload, R"({"upload":"u1","sent":10,"total":20})");
}

// Holds just the keys that must be present. The detail test cuts off the last character to add
// more keys, so the text has to end with its closing brace.
const std::string past_minimal = R"({"id":"p1","watch_url":"https://w/p1","created_at":1700000000,)"
                                 R"("live":false,"record":true})";
// What past_minimal becomes when written: the absent ended_at is null, the absent recording an
// empty text and the absent numbers 0.
const std::string past_written =
    R"({"id":"p1","watch_url":"https://w/p1","created_at":1700000000,"ended_at":null,)"
    R"("live":false,"record":true,"recording":"","duration_ms":0,"screens":0,"people_count":0})";

// In the array form of a past session, values stand by position. `["b","w",2]` lacks ended_at at
// position 3, which has a default, so the reader moves on and stops at position 4, where live is
// required: the length named is 4 although three values were given. With `["b"]` it stops at
// position 1, the missing watch_url.
TEST(PastRecords, Sessions) {
  // Reading stops at the first fault in the order of the text: a wrong `live` at column 26 is
  // reported before the repeated id after it, and a repeated `record` before the wrong id that
  // follows. Missing keys are looked for at the closing brace, in declared order, so id is named
  // although live is missing too. A time with an exponent is refused even when it is whole, as
  // 1.7e9 is.
  check(
      [](std::string_view b) { return send_past_sessions(parse_past_sessions(b).sessions); },
      {
          {"empty", R"({"sessions":[]})", "[]"},
          {"defaults", R"({"sessions":[)" + past_minimal + "]}", "[" + past_written + "]"},
          {"ended_at and limits",
           R"({"sessions":[{"people_count":4294967295,"ended_at":1700000100,"id":"p",)"
           R"("watch_url":"w","created_at":1,"live":true,"record":false,"recording":"ready",)"
           R"("duration_ms":100000,"screens":2,"x":null}]})",
           R"([{"id":"p","watch_url":"w","created_at":1,"ended_at":1700000100,"live":true,)"
           R"("record":false,"recording":"ready","duration_ms":100000,"screens":2,)"
           R"("people_count":4294967295}])"},
          {"order kept",
           R"({"sessions":[["b","w",2,null,false,false],["a","w",1,null,false,false]]})",
           R"([{"id":"b","watch_url":"w","created_at":2,"ended_at":null,"live":false,)"
           R"("record":false,"recording":"","duration_ms":0,"screens":0,"people_count":0},)"
           R"({"id":"a","watch_url":"w","created_at":1,"ended_at":null,"live":false,)"
           R"("record":false,"recording":"","duration_ms":0,"screens":0,"people_count":0}])"},
          {"array form: ended_at may be left out only with the rest",
           R"({"sessions":[["b","w",2]]})",
           "!invalid length 4, expected struct PastSession with 10 elements at line 1 column 24"},
          {"array form: the length named is the position of the first value missing",
           R"({"sessions":[["b"]]})",
           "!invalid length 1, expected struct PastSession with 10 elements at line 1 column 18"},
          {"the first problem in the body, not the first key declared",
           R"({"sessions":[{"live":"yes","id":"p","id":"p"}]})",
           "!invalid type: string \"yes\", expected a boolean at line 1 column 26"},
          {"a key twice before a wrong value of an earlier key",
           R"({"sessions":[{"record":true,"record":false,"id":7}]})",
           "!duplicate field `record` at line 1 column 36"},
          {"no sessions", "{}", "!missing field `sessions` at line 1 column 2"},
          {"null sessions", R"({"sessions":null})",
           "!invalid type: null, expected a sequence at line 1 column 16"},
          {"first missing key in order",
           R"({"sessions":[{"watch_url":"w","created_at":1,"record":true}]})",
           "!missing field `id` at line 1 column 59"},
          {"id twice with equal values", R"({"sessions":[{"id":"p","id":"p"}]})",
           "!duplicate field `id` at line 1 column 27"},
          {"created_at with fraction",
           R"({"sessions":[{"id":"p","watch_url":"w","created_at":1700000000.5,"live":false,"record":false}]})",
           "!invalid type: floating point `1700000000.5`, expected u64 at line 1 column 64"},
          {"created_at with exponent",
           R"({"sessions":[{"id":"p","watch_url":"w","created_at":1.7e9,"live":false,"record":false}]})",
           "!invalid type: floating point `1700000000.0`, expected u64 at line 1 column 57"},
          {"negative duration",
           R"({"sessions":[{"id":"p","watch_url":"w","created_at":1,"live":false,"record":false,"duration_ms":-1}]})",
           "!invalid value: integer `-1`, expected u64 at line 1 column 98"},
          {"screens beyond u32",
           R"({"sessions":[{"id":"p","watch_url":"w","created_at":1,"live":false,"record":false,"screens":4294967296}]})",
           "!invalid value: integer `4294967296`, expected u32 at line 1 column 102"},
          {"second value", R"({"sessions":[]}{})", "!trailing characters at line 1 column 16"},
      });
}

TEST(PastRecords, Detail) {
  const std::string detail_keys =
      R"("chat_off":false,"media_expires_at":1800000000,"recordings":[],)"
      R"("people":[],"messages":[])";
  // Takes the closing brace off the past session and appends the detail's keys, because the record
  // is written as one flat object and not a nested one. The absent host_url becomes an empty text,
  // and copied and files become empty lists.
  const std::string detail_written =
      past_written.substr(0, past_written.size() - 1) +
      R"(,"host_url":"","chat_off":false,"media_expires_at":1800000000,"recordings":[],)"
      R"("people":[],"messages":[],"copied":[],"files":[]})";
  const std::string full_in =
      R"({"id":"p1","host_url":"https://w/p1#host=h","watch_url":"https://w/p1",)"
      R"("created_at":1700000000,"ended_at":1700003600,"live":false,"record":true,)"
      R"("recording":"ready","duration_ms":3600000,"screens":1,"people_count":2,"chat_off":true,)"
      R"("media_expires_at":1800000000,)"
      R"("recordings":[{"broadcast":"s0","status":"ready","duration_ms":3600000,"size":12345},)"
      R"(["s1","Left screen","failed",null,null]],)"
      R"("people":[{"id":"h","name":"Host","host":true,"joined_at":1700000001}],)"
      R"("messages":[{"id":"m1","name":"Bo","body":"hi\n","host":false,"pinned":true,"t":40,)"
      R"("broadcast":"s0","created_at":1700000040},{"id":"m2","name":"Bo","body":"x",)"
      R"("host":false,"pinned":false,"quote":null,"t":0.1,"broadcast":"s0","created_at":1700000041}],)"
      R"("copied":[{"quote":"pip install","count":3,"live":true,"replay":false}],)"
      R"("files":[{"id":"f","name":"a.txt","size":1,"status":"ready"}],"extra":[{}]})";
  // The past-session keys come first, then the detail's. Missing optional values appear as null, t
  // 40 is written as 40.0 because it is held as floating point, and the unknown key is gone. The
  // recording given as an array comes out as an object.
  const std::string full_out =
      R"({"id":"p1","watch_url":"https://w/p1","created_at":1700000000,"ended_at":1700003600,)"
      R"("live":false,"record":true,"recording":"ready","duration_ms":3600000,"screens":1,)"
      R"("people_count":2,"host_url":"https://w/p1#host=h","chat_off":true,)"
      R"("media_expires_at":1800000000,)"
      R"("recordings":[{"broadcast":"s0","name":null,"status":"ready","duration_ms":3600000,)"
      R"("size":12345},{"broadcast":"s1","name":"Left screen","status":"failed",)"
      R"("duration_ms":null,"size":null}],)"
      R"("people":[{"id":"h","name":"Host","host":true,"joined_at":1700000001}],)"
      R"("messages":[{"id":"m1","name":"Bo","body":"hi\n","host":false,"pinned":true,)"
      R"("quote":null,"t":40.0,"broadcast":"s0","created_at":1700000040},{"id":"m2","name":"Bo",)"
      R"("body":"x","host":false,"pinned":false,"quote":null,"t":0.1,"broadcast":"s0",)"
      R"("created_at":1700000041}],)"
      R"("copied":[{"quote":"pip install","count":3,"live":true,"replay":false}],)"
      R"("files":[{"id":"f","name":"a.txt","size":1,"kind":"","status":"ready","created_at":0,)"
      R"("downloads":0}]})";
  // A detail reads its own keys and those of a past session from one object. Wrong values and
  // duplicates are reported as they are met, whichever group they belong to. Missing keys are
  // different: the detail's own are checked first, so `chat_off` is named though id is missing
  // too. This merged record has no array form and refuses one at column 0. A nested recording may
  // be an array, but there it needs values that an object may leave out, if only as null.
  check(
      [](std::string_view b) { return send_session_detail(parse_session_detail(b)); },
      {
          {"defaults", past_minimal.substr(0, past_minimal.size() - 1) + "," + detail_keys + "}",
           detail_written},
          {"everything", full_in, full_out},
          {"detail keys are named first", R"({"watch_url":"w","created_at":1})",
           "!missing field `chat_off` at line 1 column 32"},
          {"then past-session keys", "{" + detail_keys + "}",
           "!missing field `id` at line 1 column 90"},
          {"no recordings", R"({"chat_off":false,"media_expires_at":1,"people":[],"messages":[]})",
           "!missing field `recordings` at line 1 column 65"},
          {"null recordings", R"({"recordings":null})",
           "!invalid type: null, expected a sequence at line 1 column 18"},
          {"id twice", R"({"id":"a","chat_off":true,"id":"a"})",
           "!duplicate field `id` at line 1 column 30"},
          {"a past-session key met before a detail key", R"({"id":5,"chat_off":"no"})",
           "!invalid type: integer `5`, expected a string at line 1 column 7"},
          {"array form refused", R"(["p1"])",
           "!invalid type: sequence, expected struct SessionDetail at line 1 column 0"},
          {"screen array without its optional values", R"({"recordings":[["s0",null,"ready"]]})",
           "!invalid length 3, expected struct SessionScreen with 5 elements at line 1 column 34"},
          {"t as text",
           R"({"messages":[{"id":"m","name":"n","body":"b","host":false,"pinned":false,)"
           R"("t":"40","broadcast":"s","created_at":1}]})",
           "!invalid type: string \"40\", expected f64 at line 1 column 81"},
      });
}

TEST(SearchRecords, Found) {
  // A missing recording becomes an empty text, while a missing t is an error, and the whole number
  // 95 is written as 95.0. The rows with a wrong value can use incomplete bodies, because that
  // value ends the reading before missing keys are checked: `{"t":null}` fails at column 32 for
  // the null, not for the absent line.
  check(
      [](std::string_view b) { return send_found_sessions(parse_found(b).sessions); },
      {
          {"empty", R"({"sessions":[]})", "[]"},
          {"passed on unchanged",
           R"({"sessions":[{"lines":[{"line":"ssh root@host","t":95,"broadcast":"s0",)"
           R"("screen":"Main display","x":1},{"line":"b","t":95.5,"recording":"r1","broadcast":"s1",)"
           R"("screen":"Left"}],"count":7,"watch_url":"https://w/p","created_at":1700000000,"id":"p"}],)"
           R"("took":3})",
           R"([{"id":"p","created_at":1700000000,"watch_url":"https://w/p","count":7,"lines":[)"
           R"({"line":"ssh root@host","t":95.0,"recording":"","broadcast":"s0",)"
           R"("screen":"Main display"},{"line":"b","t":95.5,"recording":"r1","broadcast":"s1",)"
           R"("screen":"Left"}]}])"},
          {"line without t",
           R"({"sessions":[{"id":"p","created_at":1,"watch_url":"w","count":1,)"
           R"("lines":[{"line":"a","broadcast":"b","screen":"s"}]}]})",
           "!missing field `t` at line 1 column 114"},
          {"null t", R"({"sessions":[{"lines":[{"t":null}]}]})",
           "!invalid type: null, expected f64 at line 1 column 32"},
          {"count beyond u32", R"({"sessions":[{"count":4294967296}]})",
           "!invalid value: integer `4294967296`, expected u32 at line 1 column 32"},
          {"negative count", R"({"sessions":[{"count":-1}]})",
           "!invalid value: integer `-1`, expected u32 at line 1 column 24"},
          {"created_at with fraction", R"({"sessions":[{"created_at":1.5}]})",
           "!invalid type: floating point `1.5`, expected u64 at line 1 column 30"},
          {"lines twice", R"({"sessions":[{"lines":[],"lines":[]}]})",
           "!duplicate field `lines` at line 1 column 32"},
      });
}

// A command's `plan` argument as the argument reader decodes it: the record's own reader, its
// message shown without position.
TEST(ScheduleRecords, PlanArgument) {
  // Parses the whole text, picks out `plan`, decodes it from the parsed value and writes the body.
  // A missing plan and a fault inside it leave through the same catch, so both kinds of message
  // look alike.
  const auto plan_body = [](std::string_view text) {
    try {
      const json::Value args = json::parse(text);
      // Arguments that are not an object are treated like an object without the key. A plan that
      // is present but null gives a pointer to a null value, not a null pointer, so it goes on to
      // the decoder and is refused there as a wrong type.
      const json::Value* plan = args.is_object() ? args.find("plan") : nullptr;
      if (plan == nullptr)
        throw json::Error("missing field `plan`", {});
      return write_plan_body(json::decode<Plan>(*plan));
    } catch (const json::Error& e) {
      return "!" + e.message();  // arguments are reported without position
    }
  };
  const std::pair<const char*, const char*> cases[] = {
      {R"({"plan":{"at":90}})", R"({"title":null,"about":null,"at":90,"invite":[],"listed":false,)"
                                R"("requests_while_live":false,"open":false,"time_zone":null})"},
      {R"({"plan":{"at":0,"time_zone":"Europe/Vienna","open":true,"invite":["a@b.c"," B@c.d "],)"
       R"("title":" T ","about":"","listed":true,"requests_while_live":true,"color":"red"}})",
       R"({"title":" T ","about":"","at":0,"invite":["a@b.c"," B@c.d "],"listed":true,)"
       R"("requests_while_live":true,"open":true,"time_zone":"Europe/Vienna"})"},
      {R"({"plan":{}})", "!missing field `at`"},
      {R"({"plan":{"at":-5}})", "!invalid value: integer `-5`, expected u64"},
      {R"({"plan":{"at":1.5}})", "!invalid type: floating point `1.5`, expected u64"},
      {R"({"plan":{"at":"90"}})", "!invalid type: string \"90\", expected u64"},
      {R"({"plan":{"at":null}})", "!invalid type: null, expected u64"},
      {R"({"plan":{"at":1,"listed":null}})", "!invalid type: null, expected a boolean"},
      {R"({"plan":{"at":1,"invite":null}})", "!invalid type: null, expected a sequence"},
      {R"({"plan":null})", "!invalid type: null, expected struct Plan"},
      {R"({"plan":[null,null]})", "!invalid length 2, expected struct Plan with 8 elements"},
      {R"({"plan":[null,null,5]})",
       R"({"title":null,"about":null,"at":5,"invite":[],"listed":false,)"
       R"("requests_while_live":false,"open":false,"time_zone":null})"},
      {R"({})", "!missing field `plan`"},
  };
  for (const auto& [args, want] : cases)
    EXPECT_EQ(plan_body(args), want) << args;
}

TEST(ScheduleRecords, ScheduledSessions) {
  // The seven keys an object must have. The text is 123 characters long, so the x after the blank
  // in the row with further text stands at column 125.
  const std::string minimal =
      R"({"id":"s","watch_url":"w","invite_url":"w#p=x","password":"x","scheduled_for":200,)"
      R"("first_scheduled_for":100,"lapsed":false})";
  // Twelve keys are added when the minimal session is written: title and about as null, flags
  // false, lists empty, reminder_before 0 and host_url an empty text.
  const std::string minimal_out =
      R"({"id":"s","watch_url":"w","invite_url":"w#p=x","password":"x","title":null,)"
      R"("about":null,"scheduled_for":200,"first_scheduled_for":100,"lapsed":false,)"
      R"("listed":false,"requests_while_live":false,"open":false,"invited":[],"requests":[],)"
      R"("subscribers":[],"reminder_before":0,"announcements":[],"waiting":[],"host_url":""})";
  // Gives the top-level keys in the reverse of the declared order, so a writer that copied the
  // input order would be caught. The first request has no interest and a later asked_at than the
  // second.
  const std::string full =
      R"({"host_url":"w#host=h","waiting":[{"id":"v","name":"Vi","came_at":5,"here":true}],)"
      R"("announcements":[{"body":"soon","posted_at":4}],"reminder_before":600,)"
      R"("subscribers":[{"name":"Su","subscribed_at":3}],)"
      R"("requests":[{"id":"r","name":"Ro","email":"r@x","asked_at":2},)"
      R"({"id":"q","name":"Qu","email":"q@x","interest":"why","asked_at":1}],)"
      R"("invited":[{"email":"i@x","arrived":false}],"open":true,"requests_while_live":true,)"
      R"("listed":true,"lapsed":true,"first_scheduled_for":100,"scheduled_for":200,)"
      R"("about":"A","title":"T","password":"x","invite_url":"w#p=x","watch_url":"w","id":"s"})";
  // The missing interest is null, and the two requests stay in the order received: they are not
  // sorted by asked_at.
  const std::string full_out =
      R"({"id":"s","watch_url":"w","invite_url":"w#p=x","password":"x","title":"T","about":"A",)"
      R"("scheduled_for":200,"first_scheduled_for":100,"lapsed":true,"listed":true,)"
      R"("requests_while_live":true,"open":true,"invited":[{"email":"i@x","arrived":false}],)"
      R"("requests":[{"id":"r","name":"Ro","email":"r@x","interest":null,"asked_at":2},)"
      R"({"id":"q","name":"Qu","email":"q@x","interest":"why","asked_at":1}],)"
      R"("subscribers":[{"name":"Su","subscribed_at":3}],"reminder_before":600,)"
      R"("announcements":[{"body":"soon","posted_at":4}],)"
      R"("waiting":[{"id":"v","name":"Vi","came_at":5,"here":true}],"host_url":"w#host=h"})";
  // In an object title and about may be left out, but in an array they hold their places as null.
  // The ninth value, lapsed, is the last without a default: eight values fail at length 8, and
  // nine are enough, with the ten after it filled in. A join request likewise may lack its
  // interest in an object but not in an array, so three values fail at length 3.
  check([](std::string_view b) { return write_scheduled_session(parse_scheduled_session(b)); },
        {
            {"defaults", minimal, minimal_out},
            {"everything", full, full_out},
            {"no lapsed",
             R"({"id":"s","watch_url":"w","invite_url":"i","password":"p",)"
             R"("scheduled_for":2,"first_scheduled_for":1})",
             "!missing field `lapsed` at line 1 column 100"},
            {"null requests", R"({"requests":null})",
             "!invalid type: null, expected a sequence at line 1 column 16"},
            {"array needs nine values", R"(["s","w","i","p",null,null,2,1])",
             "!invalid length 8, expected struct ScheduledSession with 19 elements at line 1 "
             "column 31"},
            {"array of nine", R"(["s","w","w#p=x","x",null,null,200,100,false])", minimal_out},
            {"request array needs interest", R"({"requests":[["r","Ro","r@x"]]})",
             "!invalid length 3, expected struct JoinRequest with 5 elements at line 1 column 29"},
            {"further text", minimal + " x", "!trailing characters at line 1 column 125"},
        });
  // The list is unwrapped from `sessions` and written as a bare array. The extra key next is
  // skipped, and an element gets the same defaults as a session read alone.
  check(
      [](std::string_view b) {
        return write_scheduled_sessions(parse_scheduled_sessions(b).sessions);
      },
      {
          {"empty", R"({"sessions":[],"next":null})", "[]"},
          {"one", R"({"sessions":[)" + minimal + "]}", "[" + minimal_out + "]"},
          {"no sessions", "{}", "!missing field `sessions` at line 1 column 2"},
      });
}

}  // namespace
}  // namespace vellora::api
