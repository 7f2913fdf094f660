/*
 * Tests the command that asks for files to share, with a scripted desktop shell in place of a real
 * dialog. The chosen paths come back as a JSON array and are also remembered, which is what later
 * lets upload_file accept them. Each test scripts the dialog's choices before the call and can
 * then read which dialogs were opened.
 */
#include "sessions/pick_files.hpp"

#include <gtest/gtest.h>

#include "files/picked.hpp"
#include "platform/shell/fake_shell.hpp"
#include "sessions/fixture.hpp"
#include "sessions/support.hpp"

namespace vellora::sessions {
namespace {

using fake::json;

class PickFilesTest : public CommandTest {
 protected:
  platform::shell::FakeShell desktop;

  void SetUp() override {
    // The base fixture is set up first, then its application is pointed at the fake shell.
    CommandTest::SetUp();
    application.shell = &desktop;
  }

  Answer call_from(const std::string& window, const std::string& name,
                   const std::string& args = "{}") {
    return vellora::testing::error_as_text(vellora::testing::call(dispatcher, name, args, window));
  }
};

TEST_F(PickFilesTest, ChosenFilesAreAnsweredInOrderAndMayThenBeUploaded) {
  testing::TempFolder folder;
  // This file is chosen ahead of a.txt and has quotes in its name, so the answer must keep the
  // dialog's order instead of sorting, and must escape the quotes.
  const auto second = folder.file("b \"2\".txt", "abcdefg");
  const auto first = folder.file("a.txt", "abc");
  const auto never = folder.file("c.txt", "abc");
  desktop.script_open_files({second, first});

  const auto answer = call_from("chat", "pick_files");
  ASSERT_TRUE(answer.ok) << answer;
  std::vector<std::string> answered;
  const auto parsed = json::parse(answer.text);
  for (const auto& p : parsed.as_array())
    answered.push_back(p.as_string());
  EXPECT_EQ(answered, (std::vector<std::string>{second, first}));
  EXPECT_EQ(
      desktop.open_dialogs(),
      (std::vector<platform::shell::OpenFilesDialog>{{"Share files with your audience", "chat"}}));

  go_live("s1", "host-s1");
  // Seven bytes with a part size of 4 make two parts, of 4 and 3 bytes, so the reply to the PUT is
  // a standing one.
  service.on("POST", "/api/sessions/s1/files", json(201, R"({"id":"f1","part_size":4})"));
  service.on("PUT", "/api/sessions/s1/files/f1/part", json(200, R"({"etag":"e"})"));
  service.on("POST", "/api/sessions/s1/files/f1/complete",
             json(200, R"({"id":"f1","name":"b","size":7,"kind":"text/plain","status":"ready",)"
                       R"("created_at":5,"downloads":0})"));
  EXPECT_TRUE(call("upload_file", upload_args(second, "up-1")).ok);
  // The file exists beside the chosen one but was not chosen itself, so its folder does not open
  // the way for it.
  EXPECT_EQ(call("upload_file", upload_args(never, "up-2")),
            error("That file wasn't picked for sharing."));
}

TEST_F(PickFilesTest, CancelledOrUnusableChoicesAnswerWithoutFailing) {
  // Works with nobody live and nobody signed in.
  struct Case {
    const char* what;
    std::optional<std::vector<std::string>> script;  // none: the dialog has no scripted choice
    std::string answer;
  };
  // The bytes FF and FE never occur in UTF-8, so this path cannot be written as JSON text.
  const std::string invalid = std::string("/home/a/\xff\xfe.txt");
  const Case cases[] = {
      {"cancelled", std::vector<std::string>{}, "[]"},
      {"closed without a choice", std::nullopt, "[]"},
      {"a name that is not text is left out", std::vector<std::string>{invalid, "/home/a/ok.txt"},
       R"(["/home/a/ok.txt"])"},
      {"only unusable names", std::vector<std::string>{invalid, ""}, "[]"},
  };
  for (const auto& c : cases) {
    if (c.script)
      desktop.script_open_files(*c.script);
    EXPECT_EQ(call("pick_files"), ok(c.answer)) << c.what;
  }
  // A path left out of the answer is not remembered for uploads either.
  EXPECT_FALSE(files::picked_paths().contains(invalid));
  EXPECT_EQ(desktop.open_dialogs().size(), std::size(cases));
  // A process without windows has no dialog to show.
  application.shell = nullptr;
  EXPECT_EQ(call("pick_files"), ok("[]"));
  EXPECT_TRUE(service.requests().empty());
}

}  // namespace
}  // namespace vellora::sessions
