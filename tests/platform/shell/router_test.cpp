/*
 * Checks what becomes of a call from a page: refused, handled by the shell itself, or passed to
 * the program's handler. Each RouterTest case sets up a fake shell, installing a handler or
 * creating windows where it needs them, then sends a PageCall through call() and compares the one
 * answer that comes back. Handlers record what reached them in seen, and the shell keeps the
 * events it emitted, so a test can also show that a refused call had no effect. The last test
 * checks the origin rule by itself, without a shell.
 */
#include "platform/shell/router.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "base/error.hpp"
#include "config/context.hpp"
#include "platform/shell/bridge_script.hpp"
#include "platform/shell/fake_shell.hpp"

namespace vellora::platform::shell {
namespace {

struct Answer {
  bool ok = false;
  // JSON text for failures as well as successes, which is why expected errors are wrapped in
  // json_quote.
  std::string json;
};

// Routes calls as the desktop shell does, through the fake shell, and keeps the answers.
class RouterTest : public ::testing::Test {
 protected:
  // Sends one call and reads the answer as soon as page_call returns, so a reply has to come
  // during that call; without one the result is nullopt.
  std::optional<Answer> call(
      std::string name, std::string window = "main", bool own = true,
      std::variant<std::string, std::vector<std::uint8_t>> payload = std::string("{}"),
      std::string event = {}, std::string event_payload = {}) {
    // Shared with the reply, so the slot stays valid even if a copy of the reply outlives this
    // function.
    auto answer = std::make_shared<std::optional<Answer>>();
    PageCall c;
    c.window = std::move(window);
    c.own_origin = own;
    c.name = std::move(name);
    c.payload = std::move(payload);
    c.event = std::move(event);
    c.event_payload = std::move(event_payload);
    c.reply = [answer](bool ok, std::string json) {
      // A second reply fails the test and leaves the first answer in place.
      ASSERT_FALSE(answer->has_value()) << "answered twice";
      *answer = Answer{ok, std::move(json)};
    };
    shell.page_call(std::move(c));
    return *answer;
  }

  FakeShell shell;
  std::vector<Invocation> seen;
};

TEST_F(RouterTest, ProgramCommandsReachTheDispatcherAndAnswersPassUnchanged) {
  shell.set_invoke_handler([&](Invocation c) {
    seen.push_back(c);
    if (c.name == "environment") {
      c.reply(true, R"({"target":"production"})");
      return true;
    }
    if (c.name == "sign_in") {
      c.reply(false, json_quote("That code didn't work: check it and try again."));
      return true;
    }
    if (c.name == "set_photo") {
      // Answers with the byte count, so the three bytes sent below must come back as 3; std::get
      // would throw if the payload arrived as text.
      c.reply(true, std::to_string(std::get<std::vector<std::uint8_t>>(c.payload).size()));
      return true;
    }
    // False means the handler doesn't know the command, and the caller then gets the "not found"
    // error.
    return false;
  });

  auto a = call("environment", "chat", true, std::string(R"({"x":1})"));
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->ok);
  EXPECT_EQ(a->json, R"({"target":"production"})");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].window, "chat");
  EXPECT_EQ(std::get<std::string>(seen[0].payload), R"({"x":1})");

  a = call("sign_in");
  EXPECT_FALSE(a->ok);
  EXPECT_EQ(a->json, json_quote("That code didn't work: check it and try again."));

  a = call("set_photo", "main", true, std::vector<std::uint8_t>{0xff, 0xd8, 0xff});
  EXPECT_TRUE(a->ok);
  EXPECT_EQ(a->json, "3");

  a = call("no_such_command", "overlay-2");
  EXPECT_FALSE(a->ok);
  EXPECT_EQ(a->json, json_quote("Command no_such_command not found"));
}

TEST_F(RouterTest, WithoutADispatcherEveryCommandIsUnknown) {
  const auto a = call("environment");
  EXPECT_FALSE(a->ok);
  EXPECT_EQ(a->json, json_quote("Command environment not found"));
}

TEST_F(RouterTest, PagesOffTheAppOriginMayCallNothing) {
  shell.set_invoke_handler([&](Invocation c) {
    seen.push_back(c);
    c.reply(true, "null");
    return true;
  });
  // Program and shell commands alike, with a valid event name, so that only the origin can be the
  // reason for refusal.
  for (auto name : {"environment", "go_live", "shell:event.listen", "shell:event.emit"}) {
    const auto a = call(name, "main", false, std::string("{}"), "x");
    EXPECT_FALSE(a->ok) << name;
    EXPECT_EQ(a->json, json_quote(off_origin_text)) << name;
  }
  EXPECT_TRUE(seen.empty());
  EXPECT_TRUE(shell.emitted().empty());
}

TEST_F(RouterTest, ABuggyHandlerStillAnswersOnce) {
  shell.set_invoke_handler([&](Invocation c) {
    if (c.name == "drops")
      return true;  // the reply goes out of scope unanswered
    if (c.name == "twice") {
      c.reply(true, "1");
      c.reply(true, "2");
      return true;
    }
    // The page sees the context before the message: "outer: handler broke".
    throw Error("handler broke").context("outer");
  });
  auto a = call("drops");
  EXPECT_FALSE(a->ok);
  EXPECT_EQ(a->json, json_quote("the command ended without an answer"));
  a = call("twice");
  // The first reply wins; had the second come through, the check inside call() would have failed.
  EXPECT_EQ(a->json, "1");
  a = call("throws");
  EXPECT_FALSE(a->ok);
  EXPECT_EQ(a->json, json_quote("outer: handler broke"));
}

TEST_F(RouterTest, ShellCommandsFollowThePermissionTable) {
  shell.create_window(WindowOptions{.label = "main"});
  shell.create_window(WindowOptions{.label = "overlay-1"});
  // This window exists, so its refusal below comes from the permission table and not from a
  // missing window.
  shell.create_window(WindowOptions{.label = "settings"});
  shell.set_invoke_handler([&](Invocation c) {
    seen.push_back(c);
    return false;
  });

  EXPECT_TRUE(call("shell:event.listen", "main", true, {}, "stream-status")->ok);
  EXPECT_TRUE(call("shell:event.unlisten", "overlay-1", true, {}, "stream-status")->ok);
  EXPECT_TRUE(call("shell:window.start_dragging", "overlay-1")->ok);
  EXPECT_TRUE(call("shell:window.toggle_maximize", "main")->ok);
  EXPECT_TRUE(shell.fake_window("main")->maximized());
  EXPECT_EQ(shell.fake_window("overlay-1")->operations(),
            std::vector<std::string>{"start_dragging"});

  auto a = call("shell:event.listen", "settings", true, {}, "stream-status");
  EXPECT_FALSE(a->ok);
  EXPECT_EQ(a->json, json_quote("shell:event.listen not allowed on window settings"));
  a = call("shell:window.close", "main");
  EXPECT_FALSE(a->ok);
  EXPECT_EQ(a->json, json_quote("shell:window.close not allowed on window main"));
  // No chat window was created here, yet the answer is the permission refusal.
  a = call("shell:dialog.open", "chat");
  EXPECT_EQ(a->json, json_quote("shell:dialog.open not allowed on window chat"));
  // The shell's own commands never reach the dispatcher.
  EXPECT_TRUE(seen.empty());
  // A window that is gone answers with the shell's error.
  a = call("shell:window.start_dragging", "panel");
  EXPECT_FALSE(a->ok);
  EXPECT_EQ(a->json, json_quote("window panel no longer exists"));
}

TEST_F(RouterTest, PagesEmitEventsWithValidNames) {
  EXPECT_TRUE(call("shell:event.emit", "chat", true, {}, "e2e-ping", R"({"n":1})")->ok);
  EXPECT_TRUE(call("shell:event.emit", "chat", true, {}, "bare")->ok);
  // Sent from main, which may listen, so the name alone causes the refusal.
  for (auto bad : {"", "a b", "x\"y", "<script>", "caf\xC3\xA9"}) {
    const auto a = call("shell:event.listen", "main", true, {}, bad);
    EXPECT_FALSE(a->ok) << bad;
    EXPECT_EQ(a->json, json_quote("invalid event name"));
  }
  const auto events = shell.emitted();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event, "e2e-ping");
  EXPECT_EQ(events[0].json, R"({"n":1})");
  // An event emitted without a payload carries JSON null.
  EXPECT_EQ(events[1].json, "null");
}

TEST(AppOrigin, OnlyTheAppsOwnOrigin) {
  // The host must match whole: a bare prefix test would also accept localhostx and
  // localhost.evil.test.
  const std::pair<std::string_view, bool> cases[] = {
      {"vellora://localhost/index.html", true},
      {"vellora://localhost/index.html?overlay=x", true},
      {"vellora://localhost", true},
      {"vellora://localhost.evil.test/", false},
      {"vellora://localhostx/", false},
      {"vellora://other/", false},
      {"https://vellora.live/", false},
      {"about:blank", false},
      {"file:///etc/passwd", false},
      {"", false},
  };
  for (const auto& [uri, own] : cases)
    EXPECT_EQ(is_app_uri(uri), own) << uri;
}

}  // namespace
}  // namespace vellora::platform::shell
