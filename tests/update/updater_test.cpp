/*
 * Drives the Updater directly, with a scripted transport in place of a server, through check,
 * download and install. Each test sets a reply, runs the coroutine to its end on the runtime, and
 * compares the error text or the bytes, as well as how many entries the folder holds. One entry
 * means that the executable is alone. The kill test needs a second process, so it runs this same
 * program again with a filter that picks its counterpart.
 */
#include "update/updater.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <spawn.h>

#include <csignal>
#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/async.hpp"
#include "base/error.hpp"
#include "platform/http/fake.hpp"
#include "test_keys.hpp"

namespace vellora::update {
namespace {

namespace fs = std::filesystem;
namespace http = platform::http;

// The updater over scripted replies: what it asks the transport for and what it makes of the
// answers, without a server.
class UpdaterOverFake : public ::testing::Test {
 protected:
  UpdaterOverFake() {
    std::string pattern = (fs::path(::testing::TempDir()) / "vellora-updater-XXXXXX").string();
    dir = fs::path(mkdtemp(pattern.data()));
    std::ofstream(dir / "vellora", std::ios::binary) << "the running program";
  }
  ~UpdaterOverFake() override { fs::remove_all(dir); }

  // Each call builds a new Updater, but they share the transport and the folder, so one may
  // install what another downloaded.
  Updater updater(std::uint64_t limit = kDownloadLimit) {
    return Updater(UpdaterSettings{"https://updates.example/feed", key.public_file(), "0.25.0",
                                   dir / "vellora", limit},
                   transport);
  }
  // The address carries a query while the signed file name does not, so the name has to be
  // compared without it.
  app::AvailableUpdate offered(const std::string& payload) const {
    return {"0.26.0", std::nullopt, std::nullopt, "https://updates.example/vellora-0.26.0?k=1",
            key.sign(payload, true, "timestamp:1741338000\tfile:vellora-0.26.0\tversion:0.26.0")};
  }
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}));
  }

  testing::TestKey key;
  async::Runtime runtime{2};
  std::shared_ptr<http::FakeTransport> transport = std::make_shared<http::FakeTransport>();
  fs::path dir;
};

TEST_F(UpdaterOverFake, DownloadsChunkByChunkWithTheAnnouncedTotal) {
  transport->answer([](const http::Request&) {
    return http::FakeReply{.length = 5, .chunks = {"ab", "cde"}};
  });
  std::vector<std::pair<std::size_t, std::optional<std::uint64_t>>> chunks;
  auto download = runtime.block_on(updater().download(
      offered("abcde"),
      [&](std::size_t n, std::optional<std::uint64_t> total) { chunks.emplace_back(n, total); }));
  // Each callback gets the size of its own chunk, not a running sum, along with the announced
  // total.
  EXPECT_EQ(chunks, (decltype(chunks){{2, 5}, {3, 5}}));
  std::ifstream in(download.file(), std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), "abcde");
  // The signed bytes exactly as published, however large.
  const auto asked = transport->requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].url, "https://updates.example/vellora-0.26.0?k=1");
  EXPECT_FALSE(asked[0].compressed);
  EXPECT_EQ(asked[0].body_limit, kDownloadLimit);
}

// A download is held to the length it announced, and to a cap when it announces none or one
// larger than a program may be: a host cannot fill the disk, and nothing of it stays.
TEST_F(UpdaterOverFake, ADownloadStopsAtItsLengthOrTheCap) {
  constexpr std::uint64_t limit = 64 * 1024;
  const std::string megabyte(1024 * 1024, 'x');
  // Eight chunks of 16384 bytes, twice the limit. Four fill it exactly, and the fifth goes over.
  const std::vector<std::string> endless(8, std::string(limit / 4, 'x'));
  // In the first two cases five bytes are fine and the next chunk is too much. The fourth is
  // refused on its announcement of 65537 bytes, although only five would come. The last ends
  // short, which is an error too.
  const struct {
    http::FakeReply reply;
    std::string text;
  } cases[] = {
      {{.length = 5, .chunks = {"abc", "de", "fgh"}},
       "the update could not be fetched: the download is longer than the 5 bytes it announced"},
      {{.length = 5, .chunks = {"abcde", megabyte, megabyte}},
       "the update could not be fetched: the download is longer than the 5 bytes it announced"},
      {{.chunks = endless},
       "the update could not be fetched: the download is larger than 65536 bytes"},
      {{.length = limit + 1, .chunks = {"abcde"}},
       "the update could not be fetched: the download announces 65537 bytes, more than 65536"},
      {{.length = 9, .chunks = {"abcde"}},
       "the update could not be fetched: the download ended after 5 of the 9 bytes it "
       "announced"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    transport->answer([&c](const http::Request&) { return c.reply; });
    std::uint64_t taken = 0;
    try {
      runtime.block_on(updater(limit).download(
          offered("abcde"), [&](std::size_t n, std::optional<std::uint64_t>) { taken += n; }));
      ADD_FAILURE();
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), c.text);
    }
    // A chunk that goes over is refused before it is reported; otherwise the megabyte after the
    // five bytes would push the sum past 65536.
    EXPECT_LE(taken, limit);
    EXPECT_EQ(entries(), 1u);
  }
}

// The folder a download is killed in, given to the process that is killed.
constexpr const char* kKilledIn = "VELLORA_TEST_KILLED_DOWNLOAD_IN";

// A download killed midway (the process ends without a chance to clean up) leaves nothing beside
// the executable. The download runs in a process of its own: the test below, run again.
TEST_F(UpdaterOverFake, AKilledDownloadLeavesNothingBehind) {
  // The child inherits the variable through environ. It is removed right after the spawn, so the
  // counterpart test is skipped in this process.
  ASSERT_EQ(::setenv(kKilledIn, dir.c_str(), 1), 0);
  std::string exe = "/proc/self/exe";
  std::string filter = "--gtest_filter=UpdaterKilled.DownloadsUntilKilled";
  // posix_spawn takes pointers to non-const characters, hence the two strings held by name.
  char* argv[] = {exe.data(), filter.data(), nullptr};
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, exe.c_str(), nullptr, nullptr, argv, environ);
  ::unsetenv(kKilledIn);
  ASSERT_EQ(spawned, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Tells a kill from an ordinary exit: a child whose test failed or was skipped would exit with a
  // code instead.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the download was not killed: " << status;
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  EXPECT_EQ(entries(), 1u);
}

// Run by the test above only: a download into its folder that is killed while it arrives.
TEST(UpdaterKilled, DownloadsUntilKilled) {
  const char* folder = std::getenv(kKilledIn);
  // Without the folder this is an ordinary run of the whole suite, where the kill would end every
  // test.
  if (folder == nullptr)
    GTEST_SKIP() << "only run by AKilledDownloadLeavesNothingBehind";
  // The signal is raised when the transport is asked for its reply. SIGKILL cannot be caught, so
  // no destructor gets to clean up.
  auto transport = std::make_shared<http::FakeTransport>([](const http::Request&) {
    ::raise(SIGKILL);
    return http::FakeReply{};
  });
  // The key is the child's own, unrelated to the parent's, since the process ends before any
  // signature is checked.
  testing::TestKey key;
  async::Runtime runtime{1};
  Updater updater(UpdaterSettings{"https://updates.example/feed", key.public_file(), "0.25.0",
                                  fs::path(folder) / "vellora"},
                  transport);
  const app::AvailableUpdate offered{
      "0.26.0", std::nullopt, std::nullopt, "https://updates.example/vellora-0.26.0",
      key.sign("abcde", true, "timestamp:1741338000\tfile:vellora-0.26.0\tversion:0.26.0")};
  runtime.block_on(updater.download(offered, {}));
  // Reached only if the process survived; it then exits with a code, which the parent's
  // WIFSIGNALED check rejects.
  ADD_FAILURE() << "the download was not killed";
}

TEST_F(UpdaterOverFake, FailedFetchesSayWhyAndLeaveNothingBehind) {
  // A bad status gives its own message and leaves the reply's body out of it. The second fails
  // after two bytes have arrived, the third before any head, and a chain of causes is joined with
  // colons.
  const struct {
    http::FakeReply reply;
    std::string text;
  } cases[] = {
      {{.status = 404, .reason = "Not Found", .chunks = {"gone"}},
       "Download request failed with status: `404 Not Found`"},
      {{.chunks = {"ab"}, .failure = std::vector<std::string>{"connection reset"}},
       "the update could not be fetched: connection reset"},
      {{.failure = std::vector<std::string>{"operation timed out", "no route"},
        .before_head = true},
       "the update could not be fetched: operation timed out: no route"},
  };
  for (const auto& c : cases) {
    transport->answer([&c](const http::Request&) { return c.reply; });
    try {
      runtime.block_on(updater().download(offered("abcde"), {}));
      ADD_FAILURE() << c.text;
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), c.text);
    }
    EXPECT_EQ(entries(), 1u) << c.text;
  }
}

TEST_F(UpdaterOverFake, TheFeedsAnswers) {
  // 204 is the feed's way of saying there is no update, so check() returns nothing; a 503 throws.
  transport->answer([](const http::Request&) { return http::FakeReply{.status = 204}; });
  EXPECT_EQ(runtime.block_on(updater().check()), std::nullopt);
  transport->answer(
      [](const http::Request&) { return http::FakeReply{.status = 503, .reason = ""}; });
  try {
    runtime.block_on(updater().check());
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "the update feed answered 503 Service Unavailable");
  }
  EXPECT_EQ(transport->requests().back().url, "https://updates.example/feed");
}

// The verified download takes the executable's place with the executable's permissions, and
// nothing else of it stays beside the executable.
TEST_F(UpdaterOverFake, InstallPutsTheDownloadInPlaceOfTheExecutable) {
  // 0751 is a mode that a newly created file would hardly get by default, so finding it later
  // shows it was copied from the old executable.
  ASSERT_EQ(::chmod((dir / "vellora").c_str(), 0751), 0);
  transport->answer([](const http::Request&) { return http::FakeReply{.chunks = {"abcde"}}; });
  {
    // The inner scope ends the download object before the folder is counted, so anything it still
    // held is gone by then.
    auto download = runtime.block_on(updater().download(offered("abcde"), {}));
    updater().install(download);
  }
  std::ifstream in(dir / "vellora", std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), "abcde");
  struct stat info {};
  ASSERT_EQ(::stat((dir / "vellora").c_str(), &info), 0);
  // The mask drops the file-type bits but keeps set-id and sticky bits, so a stray one would show.
  EXPECT_EQ(info.st_mode & 07777, 0751u);
  EXPECT_EQ(entries(), 1u);
}

}  // namespace
}  // namespace vellora::update
