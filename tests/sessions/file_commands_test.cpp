/*
 * Calls the commands that list, remove and upload a live session's files, and checks their answers
 * against what the loopback service received. A test first puts a session in the state with
 * go_live and scripts the service's replies, then calls a command. Uploads also need their path in
 * files::picked_paths(), which is reached outside the fixture. Refusals are checked together with
 * an empty request list, so they have to come before anything is sent.
 */
#include <gtest/gtest.h>

#include "files/picked.hpp"
#include "sessions/fixture.hpp"
#include "sessions/support.hpp"

namespace vellora::sessions {
namespace {

using fake::json;

// Stands on both sides of the tests: the service sends it, and the command's answer has to equal
// it after being read and written again.
const std::string kFile =
    R"({"id":"f1","name":"a.txt","size":3,"kind":"text/plain","status":"ready",)"
    R"("created_at":5,"downloads":2})";

using FileCommandTest = CommandTest;

TEST_F(FileCommandTest, NothingLiveRefusesEveryFileCommand) {
  testing::TempFolder folder;
  const auto path = folder.file("a.txt", "abc");
  // The path is picked, so the upload below can only be refused for want of a live session.
  files::picked_paths().add({path});
  const std::string not_live = "You're not live, so there's no session to share files with.";
  EXPECT_EQ(call("session_files"), error(not_live));
  EXPECT_EQ(call("remove_file", R"({"id":"f1"})"), error(not_live));
  EXPECT_EQ(call("upload_file", upload_args(path, "u")), error(not_live));
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(FileCommandTest, ListAndRemoveWithTheHostToken) {
  // An account is signed in as well, so the header check at the end shows that the host token is
  // sent and not the account's.
  sign_in("account-token");
  go_live("s1", "host-s1");
  // Replies given with once are used up in order: the first call gets the empty list, the second
  // the list with one file.
  service.once("GET", "/api/sessions/s1/files", json(200, R"({"files":[]})"));
  service.once("GET", "/api/sessions/s1/files", json(200, R"({"files":[)" + kFile + "]}"));
  EXPECT_EQ(call("session_files"), ok("[]"));
  EXPECT_EQ(call("session_files"), ok("[" + kFile + "]"));

  // The service's own error text is passed on when there is one. An empty text or a body that
  // isn't JSON falls back to the status line, and 599 has no standard reason phrase to show.
  const std::pair<fake::Scripted, Answer> removals[] = {
      {json(204, ""), ok("null")},
      {json(404, R"({"error":"no such file"})"), error("no such file")},
      {json(404, R"({"error":""})"), error("the session API answered 404 Not Found")},
      {fake::Scripted{404, {}, "gone"}, error("the session API answered 404 Not Found")},
      {fake::Scripted{599, {}, ""}, error("the session API answered 599 <unknown status code>")},
  };
  for (const auto& [reply, answer] : removals) {
    // The space in the id has to arrive percent-encoded, or the request would miss this scripted
    // path.
    service.once("DELETE", "/api/sessions/s1/files/f%201", reply);
    EXPECT_EQ(call("remove_file", R"({"id":"f 1"})"), answer);
  }
  for (const auto& r : service.requests())
    EXPECT_EQ(r.header("authorization"), "Bearer host-s1");
}

TEST_F(FileCommandTest, UploadsOnlyPickedPathsAndReportsProgress) {
  testing::TempFolder folder;
  go_live("s1", "host-s1");
  const auto picked = folder.file("a.txt", "abcdefg");
  // Same bytes as the picked file, so only the path can make the difference.
  const auto other = folder.file("b.txt", "abcdefg");
  files::picked_paths().add({picked});
  // With parts of 4 bytes the 7-byte file goes up as 4 and then 3, which gives the progress values
  // 4 and 7 below.
  service.on("POST", "/api/sessions/s1/files", json(201, R"({"id":"f1","part_size":4})"));
  service.on("PUT", "/api/sessions/s1/files/f1/part", json(200, R"({"etag":"e"})"));
  service.on("POST", "/api/sessions/s1/files/f1/complete", json(200, kFile));

  EXPECT_EQ(call("upload_file", upload_args(other, "up-1")),
            error("That file wasn't picked for sharing."));
  // A picked file replaced by a link to another file before its upload.
  const auto swapped = folder.file("c.txt", "abcdefg");
  // The path is picked while it is still a regular file; the swap has to come after that, as the
  // pick itself is still valid at upload time.
  files::picked_paths().add({swapped});
  std::filesystem::remove(swapped);
  std::filesystem::create_symlink(other, swapped);
  EXPECT_FALSE(call("upload_file", upload_args(swapped, "up-1")).ok);
  EXPECT_TRUE(service.requests().empty());

  EXPECT_EQ(call("upload_file", upload_args(picked, "up-1")), ok(kFile));
  // The refused uploads used the same upload name, so exactly two lines also shows that they
  // reported no progress.
  EXPECT_EQ(events.lines(),
            (std::vector<std::string>{R"(file-progress {"upload":"up-1","sent":4,"total":7})",
                                      R"(file-progress {"upload":"up-1","sent":7,"total":7})"}));
}

TEST_F(FileCommandTest, AnUnreachableServiceIsNamed) {
  const fake::RefusingPort gone;
  const std::string base = gone.base();
  ::setenv("VELLORA_API_URL", base.c_str(), 1);
  // go_live stores the fake service's address, yet the expected text names the refusing port:
  // these commands take their address from VELLORA_API_URL. SetUp sets the variable again for the
  // next test.
  go_live("s1", "host-s1");
  for (const char* name : {"session_files", "remove_file"}) {
    const auto answer = call(name, R"({"id":"f1"})");
    // Only the start is compared, because remove_file's address goes on with the file id.
    EXPECT_TRUE(answer.text.starts_with("couldn't reach " + base +
                                        ": error sending request for url (" + base +
                                        "/api/sessions/s1/files"))
        << answer;
  }
}

}  // namespace
}  // namespace vellora::sessions
