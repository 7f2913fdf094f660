#include "update/updater.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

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

  Updater updater() {
    return Updater(UpdaterSettings{"https://updates.example/feed", key.public_file(), "0.25.0",
                                   dir / "vellora"},
                   transport);
  }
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
  EXPECT_EQ(asked[0].body_limit, std::nullopt);
}

TEST_F(UpdaterOverFake, FailedFetchesSayWhyAndLeaveNothingBehind) {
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
  ASSERT_EQ(::chmod((dir / "vellora").c_str(), 0751), 0);
  transport->answer([](const http::Request&) { return http::FakeReply{.chunks = {"abcde"}}; });
  {
    auto download = runtime.block_on(updater().download(offered("abcde"), {}));
    updater().install(download);
  }
  std::ifstream in(dir / "vellora", std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), "abcde");
  struct stat info {};
  ASSERT_EQ(::stat((dir / "vellora").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0751u);
  EXPECT_EQ(entries(), 1u);
}

}  // namespace
}  // namespace vellora::update
