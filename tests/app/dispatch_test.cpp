/*
 * Invokes commands by name through a Dispatcher and checks the single answer each call gets: a
 * success flag and a JSON text. A call passes through the name lookup, the decoding of its
 * arguments and the attached handler, and the tests stop it at each of these stages. Handlers must
 * be attached before the call. Most tests go through the fixture's call(), which waits for the
 * answer, while the UI-thread and concurrency tests invoke the dispatcher themselves.
 */
#include "app/dispatch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

#include "app/app.hpp"
#include "app/commands.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "main/commands.hpp"
#include "platform/desktop/fake.hpp"
#include "platform/http/fake.hpp"
#include "support/commands.hpp"

namespace vellora::app {
namespace {

using vellora::testing::Answer;
using vellora::testing::NoEvents;

// The order of the members matters: app is built from the four before it, and the dispatcher from
// app. They are destroyed in reverse, so the dispatcher goes first and the runtime last.
class DispatchTest : public ::testing::Test {
 protected:
  async::Runtime runtime{2};
  AppState state;
  NoEvents events;
  platform::http::FakeTransport http;
  App app{state, runtime, events, http};
  Dispatcher dispatcher{app};

  // Invokes and waits for the answer; nullopt when the dispatcher does not know the name.
  std::optional<Answer> call(
      std::string name,
      std::variant<std::string, std::vector<uint8_t>> payload = std::string("{}")) {
    // Shared with the callback, so the promise lives as long as either side still needs it.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto count = std::make_shared<std::atomic<int>>(0);
    Call c{std::move(name), std::move(payload), "main", [promise, count](bool ok, std::string j) {
             // Only the first answer sets the promise, as setting it again would throw inside the
             // dispatcher. Further answers are counted and show up in the check below.
             if (count->fetch_add(1) == 0)
               promise->set_value({ok, std::move(j)});
           }};
    if (!dispatcher.invoke(std::move(c)))
      return std::nullopt;
    Answer answer = promise->get_future().get();
    EXPECT_EQ(count->load(), 1);
    return answer;
  }
};

// A false result from invoke means that nobody will answer, so call() gives nullopt instead of
// waiting. Names in the wrong case and names without a handler end up the same way.
TEST_F(DispatchTest, UnknownNamesAndCommandsWithoutHandlerAreNotFound) {
  app::attach_commands(dispatcher);
  EXPECT_FALSE(call("Stop"));
  EXPECT_FALSE(call("ENVIRONMENT"));
  EXPECT_FALSE(call("go_live"));  // in the table, but nothing handles it yet
  EXPECT_EQ(not_found_text("Stop"), "Command Stop not found");
}

TEST_F(DispatchTest, TheDisplayListWithoutADisplayServerIsEmptyAndLogged) {
  setenv("SPDLOG_LEVEL", "warn", 1);
  // The log is searched below for one unbroken piece of text, which colour codes in the middle
  // would split.
  setenv("NO_COLOR", "1", 1);
  log::install_once();
  auto screen = std::make_shared<platform::desktop::FakeScreen>();
  screen->monitors = {platform::desktop::monitor("DP-1", 0, 0, 1920, 1080, true)};
  screen->primary = "DP-1";
  // The opener reads this flag through a reference, so the test can take the display server away
  // between two calls without attaching the commands again.
  bool reachable = true;
  program::attach_commands(dispatcher,
                           [&reachable, open = platform::desktop::open_fake_desktop(screen)] {
                             if (!reachable)
                               throw Error("couldn't open the X display");
                             return open();
                           });
  auto listed = call("list_displays");
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->ok);
  EXPECT_NE(listed->text.find(R"("id":"monitor:DP-1")"), std::string::npos) << listed->text;

  // From here on opening the desktop throws. Stdout is captured around the second call alone, so
  // the warning found there belongs to it.
  reachable = false;
  ::testing::internal::CaptureStdout();
  listed = call("list_displays");
  const std::string logged = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->ok);
  // The failure goes to the log and not to the caller, who gets a successful answer with an empty
  // list.
  EXPECT_EQ(listed->text, "[]");
  EXPECT_NE(
      logged.find("warning tessivar couldn't list the displays error=couldn't open the X display"),
      std::string::npos)
      << logged;
}

TEST_F(DispatchTest, EnvironmentCommands) {
  // The address comes from the environment variable, and its trailing slash is gone in the answer
  // below.
  setenv("VELLORA_API_URL", "http://127.0.0.1:9/", 1);
  app::attach_commands(dispatcher);
  auto env = call("environment");
  ASSERT_TRUE(env);
  EXPECT_TRUE(env->ok);
  EXPECT_EQ(
      env->text,
      R"({"target":"production","base":"http://127.0.0.1:9","switchable":false,"note":null})");

  // Even "production", the side already in use, is refused, so the answer doesn't depend on
  // whether the target would be a change. The error is itself a JSON string, hence the quotes
  // inside the raw literals.
  for (const char* target : {R"({"target":"local"})", R"({"target":"production"})"}) {
    auto set = call("set_environment", std::string(target));
    ASSERT_TRUE(set);
    EXPECT_FALSE(set->ok);
    EXPECT_EQ(set->text, R"("This build always talks to the deployed web side.")");
  }
  auto bad = call("set_environment", std::string(R"({"target":7})"));
  ASSERT_TRUE(bad);
  EXPECT_EQ(
      bad->text,
      R"("invalid args `target` for command `set_environment`: invalid type: integer `7`, expected string or map")");
  // The side never changed.
  EXPECT_EQ(**state.environment.try_lock(), Target::production);
  // The environment belongs to the whole process, so the variable would otherwise carry over to
  // tests that run later.
  unsetenv("VELLORA_API_URL");
}

TEST_F(DispatchTest, FailuresAnswerTheWholeChainOnce) {
  dispatcher.attach("my_sessions", [](Request) -> async::Task<json::Value> {
    // context() puts its text in front of the two links, and the answer joins the three with ": ",
    // outermost first.
    throw Error(std::vector<std::string>{"error sending request", "connection refused"})
        .context("session API unreachable at http://127.0.0.1:1");
    // Never reached, but it makes the lambda a coroutine. Without it the exception would leave the
    // handler call itself instead of the awaited task.
    co_return json::Value();
  });
  auto answer = call("my_sessions");
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(
      answer->text,
      R"("session API unreachable at http://127.0.0.1:1: error sending request: connection refused")");
}

// Decoding comes before the handler, so a wrong type is answered as an error while `ran` stays
// false.
TEST_F(DispatchTest, InvalidArgumentsNeverReachTheHandler) {
  std::atomic<bool> ran{false};
  dispatcher.attach("set_mic", [&](Request) -> async::Task<json::Value> {
    ran = true;
    co_return json::Value();
  });
  auto answer = call("set_mic", std::string(R"({"enabled":"yes"})"));
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  EXPECT_FALSE(ran);
}

TEST_F(DispatchTest, PhotoPayloadReachesHandlerAsBytesOrJson) {
  dispatcher.attach("set_photo", [](Request request) -> async::Task<json::Value> {
    // The payload arrives in the form it was sent: three bytes select this branch and answer 3,
    // while a JSON text holds the other alternative and falls through to the error.
    if (auto* bytes = std::get_if<std::vector<uint8_t>>(&request.payload)) {
      co_return json::Value(static_cast<uint64_t>(bytes->size()));
    }
    throw Error("not a picture");
  });
  auto bytes = call("set_photo", std::vector<uint8_t>{1, 2, 3});
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->text, "3");
  auto object = call("set_photo", std::string(R"({"a":1})"));
  ASSERT_TRUE(object);
  EXPECT_FALSE(object->ok);
  EXPECT_EQ(object->text, R"("not a picture")");
}

TEST_F(DispatchTest, UiThreadCommandAnswersBeforeInvokeReturns) {
  std::thread::id ran_on;
  dispatcher.attach_ui("fold_chat", [&](Request request) {
    ran_on = std::this_thread::get_id();
    EXPECT_TRUE(request.args.boolean("open"));
    return json::Value();
  });
  // A plain bool is enough, with no promise to wait on, because the callback has already run on
  // this same thread when invoke returns.
  bool answered = false;
  Call c{"fold_chat", std::string(R"({"open":true})"), "chat",
         [&](bool ok, std::string j) { answered = ok && j == "null"; }};
  EXPECT_TRUE(dispatcher.invoke(std::move(c)));
  EXPECT_TRUE(answered);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST_F(DispatchTest, ConcurrentCallsAreEachAnsweredOnce) {
  app::attach_commands(dispatcher);
  std::mutex m;
  std::vector<std::future<Answer>> answers;
  for (int i = 0; i < 50; ++i) {
    // The promise has no counter here: a second answer would make set_value throw. If a callback
    // were dropped unanswered, get() below would throw a broken promise instead of waiting
    // forever.
    auto promise = std::make_shared<std::promise<Answer>>();
    answers.push_back(promise->get_future());
    dispatcher.invoke(
        Call{"environment", std::string("{}"), "main", [promise](bool ok, std::string j) {
               promise->set_value({ok, std::move(j)});
             }});
  }
  for (auto& f : answers)
    EXPECT_TRUE(f.get().ok);
}

}  // namespace
}  // namespace vellora::app
