/*
 * Checks what happens at start-up to a live session that an earlier run noted but did not end. The
 * fixture ties a LiveNote to a temporary folder and a fake protector, and end() runs the clean-up
 * to completion over the curl transport. A test first puts a note in place, then calls end(), then
 * looks at live.json, whose presence or text is the outcome. The note goes once the service's
 * answer settles the session and stays when the answer leaves that open.
 */
#include "unfinished/start_up.hpp"

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "fake_service/fake_service.hpp"
#include "platform/protect/fake.hpp"
#include "sessions/support.hpp"
#include "support/curl_transport.hpp"

namespace vellora::unfinished {
namespace {

using fake::json;

class StartUpTest : public ::testing::Test {
 protected:
  testing::TempFolder folder;
  platform::protect::FakeProtector protector;
  // The lambdas reach folder and protector through this, so both are declared before the note that
  // uses them.
  LiveNote note{[this] { return std::optional(folder.path()); },
                {[this](std::string_view p) { return protector.seal(p); },
                 [this](std::string_view s) { return protector.open(s); }}};
  async::Runtime runtime{2};

  bool noted() const { return std::filesystem::exists(folder.path() / "live.json"); }
  void end() { runtime.block_on(end_unfinished_session(vellora::testing::curl_transport(), note)); }
};

TEST_F(StartUpTest, EndsTheSessionAtItsOwnBaseAndForgetsOnlyWhenSettled) {
  fake::FakeService service;
  struct Case {
    fake::Scripted reply;
    bool kept;
  };
  // A stopped session whose reply body was cut is stopped all the same.
  auto cut = json(200, R"({"id":"s/1","status":"ended","ended_at":1766050000})");
  cut.cut_body = true;
  // 204, 404 and 410 settle the matter, and so does a 200 whose body breaks off. A 503 or a
  // dropped connection leaves the session's state unknown, so the note has to stay.
  const Case cases[] = {
      {json(204, ""), false}, {json(404, R"({"error":"gone"})"), false},
      {json(410, ""), false}, {cut, false},
      {json(503, ""), true},  {fake::Scripted{.hang_up = true}, true},
  };
  for (const auto& c : cases) {
    service.clear_requests();
    service.once("POST", "/api/sessions/s%2F1/stop", c.reply);
    // The note is written afresh on each pass, since a settled case before it removed the file.
    // The slash in the id must arrive as %2F, or it would split the path.
    note.note({"s/1", "host-secret", service.base()}, 1);
    end();
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(service.requests()[0].header("authorization"), "Bearer host-secret");
    EXPECT_EQ(service.requests()[0].body, "");
    EXPECT_EQ(noted(), c.kept) << c.reply.status;
  }
}

TEST_F(StartUpTest, ARefusedConnectionKeepsTheNote) {
  const fake::RefusingPort gone;
  const std::string base = gone.base();
  note.note({"s1", "t", base}, 1);
  end();
  EXPECT_TRUE(noted());
}

TEST_F(StartUpTest, UnreadableNotesAndClearTextAwayFromLoopbackAreLeftAlone) {
  // Unreadable text, a note without a base, and a plain http base on a host that is not loopback.
  // The file must keep its exact text in each case.
  for (const char* text : {"not json", R"({"id":"s1","host_token":"t"})",
                           R"({"id":"s1","host_token":"t","base":"http://service.example"})"}) {
    folder.file("live.json", text);
    end();
    EXPECT_EQ(files::read_file(folder.path() / "live.json"), text);
  }
}

}  // namespace
}  // namespace vellora::unfinished
