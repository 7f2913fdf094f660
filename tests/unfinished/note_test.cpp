#include "unfinished/note.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "platform/protect/fake.hpp"
#include "platform/protect/stored_token.hpp"
#include "sessions/support.hpp"

namespace vellora::unfinished {
namespace {

TokenSeal seal_with(platform::protect::Protector& protector) {
  return {[&protector](std::string_view plain) { return protector.seal(plain); },
          [&protector](std::string_view sealed) { return protector.open(sealed); }};
}

class NoteTest : public ::testing::Test {
 protected:
  testing::TempFolder folder;
  platform::protect::FakeProtector protector;
  LiveNote note{[this] { return std::optional(folder.path()); }, seal_with(protector)};
  std::filesystem::path file = folder.path() / "live.json";

  std::string text() const { return files::read_file(file).value_or("<none>"); }
};

TEST_F(NoteTest, KeepsTheHostTokenSealed) {
  note.note({"s1", "host-secret", "http://127.0.0.1:1"}, 1);
  const auto stored = text();
  EXPECT_EQ(stored.find("host-secret"), std::string::npos);
  EXPECT_TRUE(stored.starts_with(R"({"id":"s1","host_token":"vellora-sealed-v2:)")) << stored;
  EXPECT_TRUE(stored.ends_with(R"(","base":"http://127.0.0.1:1"})")) << stored;
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const auto read = note.read();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->id, "s1");
  EXPECT_EQ(read->host_token, "host-secret");
  EXPECT_EQ(read->base, "http://127.0.0.1:1");

  // A key that is gone: no note now, and the file stays for when it is back.
  protector.lose_key();
  EXPECT_FALSE(note.read());
  EXPECT_NE(text(), "<none>");
}

TEST_F(NoteTest, APlainTokenReadsAsItselfAndBrokenNotesAreNone) {
  folder.file("live.json", R"({"id":"s1","host_token":"plain","base":"https://x"})");
  EXPECT_EQ(note.read()->host_token, "plain");
  for (const char* broken : {"{", R"({"id":"s1","host_token":"t"})", "[]", "",
                             // A host token that would split the stop request.
                             R"({"id":"s1","host_token":"t\r\nX: 1","base":"https://x"})"}) {
    folder.file("live.json", broken);
    EXPECT_FALSE(note.read()) << broken;
    EXPECT_EQ(text(), broken);
  }
}

// The sign-in's sealed token copied into the note would be sent to whatever base the note names.
TEST_F(NoteTest, ASealedTokenOfTheSignInIsNoHostToken) {
  const std::string sign_in =
      platform::protect::store_token(protector, platform::protect::kSignInToken, "account-tok");
  folder.file("live.json", note_text({"s1", sign_in, "http://127.0.0.1:1"}));
  EXPECT_FALSE(note.read());
  EXPECT_NE(text(), "<none>");
}

TEST_F(NoteTest, NoKeyringNoNote) {
  protector.set_reachable(false);
  note.note({"s1", "host-secret", "https://x"}, 1);
  EXPECT_EQ(text(), "<none>");
}

TEST_F(NoteTest, ForgetsOnlyItsOwnSessionAndGoLive) {
  note.note({"a", "t", "https://x"}, 1);
  note.note({"b", "t", "https://x"}, 2);
  note.forget("a", 1);  // a late stop of the older session
  EXPECT_EQ(note.read()->id, "b");

  note.note({"b", "t", "https://x"}, 3);
  note.forget("b", 2);  // an older go-live of the same session
  EXPECT_EQ(note.read()->id, "b");
  note.forget("b", 3);
  EXPECT_EQ(text(), "<none>");
  note.forget("b", 3);  // nothing left: nothing happens
}

// The keyring keeps the sealing waiting; the session's stop is confirmed meanwhile. The note
// that comes after is of a session that has ended and is not written; a later go-live's is.
TEST_F(NoteTest, AGoLiveForgottenWhileItsTokenIsSealedLeavesNoNote) {
  protector.hang();
  std::thread sealing([this] { note.note({"s1", "host-secret", "https://x"}, 1); });
  while (protector.waiting() == 0)
    std::this_thread::yield();
  note.forget("s1", 1);
  protector.answer();
  sealing.join();
  EXPECT_EQ(text(), "<none>");

  note.note({"s1", "host-secret", "https://x"}, 2);
  EXPECT_EQ(note.read()->id, "s1");
}

// Notes wait their turn for the keyring: one whose stop was confirmed before it came asks the hung
// keyring nothing and returns.
TEST_F(NoteTest, AGoLiveForgottenBeforeItsTurnAsksTheKeyringNothing) {
  protector.hang();
  note.forget("s1", 1);
  auto noting = std::async(std::launch::async, [this] {
    note.note({"s1", "host-secret", "https://x"}, 1);
  });
  const bool returned = noting.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  const std::size_t asked = protector.waiting();
  protector.answer();
  EXPECT_TRUE(returned);
  EXPECT_EQ(asked, 0u);
  noting.get();
  EXPECT_EQ(text(), "<none>");
}

TEST(NoteWithoutFolder, NoHomeIsQuietAndAFolderThatCannotBeMadeIsTold) {
  setenv("SPDLOG_LEVEL", "warn", 1);
  setenv("NO_COLOR", "1", 1);
  log::install_once();
  platform::protect::FakeProtector protector;
  LiveNote homeless{[]() -> std::optional<std::filesystem::path> { return std::nullopt; },
                    seal_with(protector)};
  LiveNote blocked{[]() -> std::optional<std::filesystem::path> {
                     throw Error("couldn't make the folder /x: Permission denied");
                   },
                   seal_with(protector)};
  ::testing::internal::CaptureStdout();
  homeless.note({"s1", "host-secret", "https://x"}, 1);
  std::fflush(stdout);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

  ::testing::internal::CaptureStdout();
  blocked.note({"s1", "host-secret", "https://x"}, 1);
  std::fflush(stdout);
  const std::string logged = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(logged.find("couldn't note the live session; a crash would leave it to its room "
                        "error=couldn't make the folder /x: Permission denied"),
            std::string::npos)
      << logged;
  EXPECT_EQ(logged.find("host-secret"), std::string::npos);

  for (auto* note : {&homeless, &blocked}) {
    EXPECT_FALSE(note->path());
    EXPECT_FALSE(note->read());
    note->forget("s1");
  }
}

}  // namespace
}  // namespace vellora::unfinished
