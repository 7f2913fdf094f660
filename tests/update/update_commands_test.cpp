#include "update/commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "app/app.hpp"
#include "base/error.hpp"
#include "fake_service/fake_service.hpp"
#include "support/commands.hpp"
#include "support/curl_transport.hpp"
#include "test_keys.hpp"
#include "update/feed.hpp"

namespace vellora::update {
namespace {

namespace fs = std::filesystem;

using vellora::testing::Answer;

// Keeps each event as its name, a space and its JSON payload, in order of arrival. The mutex lets
// a test read the list whichever thread emits.
class Recorded final : public app::Events {
 public:
  void emit(std::string_view event, const json::Value& payload) override {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      seen_.push_back(std::string(event) + " " + json::write(payload));
      // The hook is copied under the lock and run after it is released, so it may call seen() or
      // clear() without deadlock.
      hook = on_emit;
    }
    if (hook)
      hook();
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    seen_.clear();
  }
  // Runs after each event is recorded and on the emitting thread, so a test can act in the middle
  // of a download.
  std::function<void()> on_emit;

 private:
  std::mutex mutex_;
  std::vector<std::string> seen_;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class UpdateCommands : public ::testing::Test {
 protected:
  UpdateCommands() {
    // mkdtemp writes the chosen name over the six X characters, so it needs a string it may
    // change.
    std::string pattern = (fs::path(::testing::TempDir()) / "vellora-update-XXXXXX").string();
    dir = fs::path(mkdtemp(pattern.data()));
    program = dir / "vellora";
    std::ofstream(program, std::ios::binary) << "the running program";
    // Mode 0755 is set explicitly, so the umask has no say in what the install is later compared
    // with.
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    UpdateHooks hooks;
    // Runs when a command asks for an updater, so the service's address and the public key are
    // read then. The https endpoint is rewritten to the loopback service by the last argument of
    // feed_url.
    hooks.obtain = [this] {
      return Updater(
          UpdaterSettings{
              feed_url("https://vellora.live/update?version={{current_version}}&target={{target}}"
                       "&arch={{arch}}",
                       "0.25.0", update_target(), update_arch(), "https://vellora.live",
                       service.base()),
              key.public_file(), "0.25.0", program},
          platform::http::curl::curl_transport());
    };
    // The try_lock gives nothing if the live state is held, which is the expected case: the
    // install must still hold it here. If it did succeed, the lock would be dropped at the end of
    // the statement.
    hooks.restart = [this](const Updater&) {
      ++restarts;
      // Nothing can go live between the last check and the restart.
      live_free_at_restart = static_cast<bool>(state.live.try_lock());
      throw Error("restarted");  // stands in for a restart that never returns
    };
    update::attach_commands(dispatcher, hooks);
  }
  ~UpdateCommands() override { fs::remove_all(dir); }

  Answer call(std::string name) { return vellora::testing::call(dispatcher, std::move(name)); }

  // The feed offers 0.26.0 at /download/vellora-0.26.0, signed with `signature`.
  void offer(const std::string& payload, const std::string& signature) {
    service.on("GET", "/update",
               fake::json(200, R"({"version":"0.26.0","notes":"Faster.",)"
                               R"("pub_date":"2025-03-07T09:00:00Z","url":")" +
                                   service.base() + R"(/download/vellora-0.26.0","signature":")" +
                                   signature + R"("})"));
    service.on("GET", "/download/vellora-0.26.0", fake::Scripted{.status = 200, .body = payload});
  }

  // A signature of `payload` whose trusted comment names the release as the release tooling
  // writes it.
  std::string release_signature(const std::string& payload, std::string version = "0.26.0",
                                std::string file = "vellora-0.26.0", bool prehashed = true) {
    return key.sign(payload, prehashed,
                    "timestamp:1741338000\tfile:" + file + "\tversion:" + version);
  }

  testing::TestKey key;
  fake::FakeService service;
  fs::path dir;
  fs::path program;
  int restarts = 0;
  // Starts as true, so a restart that did not happen cannot pass for one made with the lock held.
  bool live_free_at_restart = true;
  // The app is built from state, runtime and events, and the dispatcher from the app, so this
  // order of declaration matters.
  app::AppState state;
  Recorded events;
  async::Runtime runtime{2};
  app::App app{state, runtime, events, vellora::testing::curl_transport()};
  app::Dispatcher dispatcher{app};
};

// 200004 bytes, enough for the download to arrive in more than one chunk, which a test below
// relies on.
const std::string kNewProgram = std::string(
                                    "\x7f"
                                    "ELF",
                                    4) +
                                std::string(200000, 'n');

TEST_F(UpdateCommands, ASignedUpdateReplacesTheProgramAndRestartsIt) {
  offer(kNewProgram, release_signature(kNewProgram));
  EXPECT_EQ(call("check_update"), (Answer{true, R"({"version":"0.26.0","notes":"Faster.",)"
                                                R"("date":"2025-03-07 9:00:00.0 +00:00:00"})"}));
  const auto feed = service.requests().at(0);
  EXPECT_EQ(feed.target, "/update?version=0.25.0&target=linux&arch=" + std::string(update_arch()));

  // The error is the restart hook's own, so this answer means that the steps before the restart
  // went through.
  EXPECT_EQ(call("install_update"), (Answer{false, R"("restarted")"}));
  EXPECT_EQ(restarts, 1);
  EXPECT_FALSE(live_free_at_restart);
  EXPECT_EQ(read_file(program), kNewProgram);
  EXPECT_EQ(fs::status(program).permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                fs::perms::others_read | fs::perms::others_exec);
  // Nothing is left beside the program.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

  // One event per chunk, counting up to the whole download.
  const auto seen = events.seen();
  ASSERT_FALSE(seen.empty());
  std::uint64_t last = 0;
  for (const auto& event : seen) {
    ASSERT_EQ(event.rfind("update-progress ", 0), 0u) << event;
    // The prefix with its trailing space is 16 characters, so the payload starts there.
    const json::Value payload = json::parse(event.substr(16));
    // Strictly greater, so an event that repeats a count or reports no new bytes fails.
    EXPECT_GT(payload.find("downloaded")->as_u64(), last);
    last = payload.find("downloaded")->as_u64();
    EXPECT_EQ(payload.find("total")->as_u64(), kNewProgram.size());
  }
  EXPECT_EQ(last, kNewProgram.size());
}

TEST_F(UpdateCommands, TheDownloadGoesToAFileBesideTheProgramAsItArrives) {
  // Both forms of signature: over the digest (checked as the bytes arrive) and over the whole
  // file (checked from the file once it is complete).
  for (const bool prehashed : {true, false}) {
    SCOPED_TRACE(prehashed);
    // The pass before has replaced the program, so each form of signature starts from the old text
    // again.
    std::ofstream(program, std::ios::binary) << "the running program";
    offer(kNewProgram, release_signature(kNewProgram, "0.26.0", "vellora-0.26.0", prehashed));
    ASSERT_TRUE(call("check_update").ok);
    // At each chunk, what came before it is already in the file. The file has no name while
    // it downloads: it is found among the open files as one in the program's folder.
    std::vector<std::uintmax_t> written;
    // Looks through this process's own descriptors. Linux shows an open file without a name as its
    // folder's path with (deleted) at the end, and file_size follows the link to the open file.
    events.on_emit = [this, &written] {
      for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        // A descriptor can close between listing and reading; the error code makes such an entry
        // be skipped instead of throwing.
        std::error_code unreadable;
        const auto target = fs::read_symlink(entry.path(), unreadable).string();
        if (!unreadable && target.starts_with(dir.string() + "/") &&
            target.ends_with(" (deleted)") && fs::is_regular_file(entry.path()))
          written.push_back(fs::file_size(entry.path()));
      }
    };
    EXPECT_EQ(call("install_update"), (Answer{false, R"("restarted")"}));
    // The hook refers to written, which ends with this pass.
    events.on_emit = nullptr;
    EXPECT_EQ(read_file(program), kNewProgram);
    const auto seen = events.seen();
    // Equal sizes mean that each event found exactly one such file: neither none nor a second
    // copy.
    ASSERT_EQ(written.size(), seen.size());
    ASSERT_GT(seen.size(), 1u);
    std::uint64_t before = 0;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      // The first event sees 0 bytes in the file and the second sees the count that the first
      // reported, so chunks are reported before they are written.
      EXPECT_EQ(written[i], before);
      before = json::parse(seen[i].substr(16)).find("downloaded")->as_u64();
    }
    // The next pass compares its own events with its own sizes.
    events.clear();
  }
}

TEST_F(UpdateCommands, AnUpdateThatDoesNotVerifyReplacesNothing) {
  const testing::TestKey stranger;
  std::string tampered = kNewProgram;
  // Position 100 lies past the four-byte head, so one filler byte changes and the length stays the
  // same.
  tampered[100] = 'X';
  // The first two signatures are genuine but made for the untouched program, one per form. The
  // last does cover the tampered bytes, but with another key.
  const std::pair<std::string, std::string> cases[] = {
      {release_signature(kNewProgram), "The signature verification failed"},
      {release_signature(kNewProgram, "0.26.0", "vellora-0.26.0", false),
       "The signature verification failed"},
      {stranger.sign(tampered, true, "file:vellora-0.26.0\tversion:0.26.0"),
       "The signature was created with a different key than the one provided"},
  };
  for (const auto& [signature, text] : cases) {
    offer(tampered, signature);
    ASSERT_TRUE(call("check_update").ok);
    EXPECT_EQ(call("install_update"), (Answer{false, "\"" + text + "\""}));
    EXPECT_EQ(read_file(program), "the running program");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    // The update is not put back.
    EXPECT_EQ(call("install_update"), (Answer{false, R"("No update to install.")"}));
  }
  EXPECT_EQ(restarts, 0);
}

TEST_F(UpdateCommands, TheSlotFollowsTheLastCheck) {
  EXPECT_EQ(call("install_update"), (Answer{false, R"("No update to install.")"}));
  // The default trusted comment names no version, which does not matter here because nothing is
  // installed from this offer.
  offer(kNewProgram, key.sign(kNewProgram));
  ASSERT_TRUE(call("check_update").ok);
  // A failing check keeps what an earlier one found.
  service.on("GET", "/update", fake::json(500, "{}"));
  EXPECT_EQ(call("check_update"),
            (Answer{false, R"("the update feed answered 500 Internal Server Error")"}));
  // The command has returned, so the lock is free and the try_lock can be dereferenced directly.
  EXPECT_TRUE((*state.update.try_lock())->has_value());
  // No update forgets it.
  service.on("GET", "/update", fake::Scripted{.status = 204});
  EXPECT_EQ(call("check_update"), (Answer{true, "null"}));
  EXPECT_FALSE((*state.update.try_lock())->has_value());
}

TEST_F(UpdateCommands, NothingInstallsWhileLive) {
  offer(kNewProgram, release_signature(kNewProgram));
  ASSERT_TRUE(call("check_update").ok);
  **state.live.try_lock() = app::LiveSession{.id = "s1"};
  EXPECT_EQ(call("install_update"), (Answer{false, R"("Stop streaming before updating.")"}));
  // The refusal comes before the slot is emptied, and one request in all shows that no download
  // began. The second install below depends on the slot still being full.
  EXPECT_TRUE((*state.update.try_lock())->has_value());  // left as it was
  EXPECT_TRUE(service.requests().size() == 1);

  // A stream that starts while the update downloads still stops the install.
  **state.live.try_lock() = std::nullopt;
  // The first chunk's event starts a stream. The lock can be taken here because the install does
  // not hold it while downloading, so it has to look again before replacing the program.
  events.on_emit = [this] {
    if (auto live = state.live.try_lock())
      **live = app::LiveSession{.id = "s2"};
  };
  EXPECT_EQ(call("install_update"), (Answer{false, R"("Stop streaming before updating.")"}));
  EXPECT_EQ(read_file(program), "the running program");
  EXPECT_EQ(restarts, 0);
}

TEST_F(UpdateCommands, AFailedDownloadNamesItsStatus) {
  offer(kNewProgram, release_signature(kNewProgram));
  // Set after offer(), so it takes the place of the good download.
  service.on("GET", "/download/vellora-0.26.0", fake::Scripted{.status = 404});
  ASSERT_TRUE(call("check_update").ok);
  EXPECT_EQ(call("install_update"),
            (Answer{false, R"("Download request failed with status: `404 Not Found`")"}));
  // Installing empties the slot before the download, so a failure needs a new check.
  EXPECT_EQ(call("install_update"), (Answer{false, R"("No update to install.")"}));
}

TEST_F(UpdateCommands, OnlyTheReleaseTheSignatureNamesInstalls) {
  // An older build, properly signed for its own release, offered as the newer one.
  const std::string old_program = std::string(
                                      "\x7f"
                                      "ELF",
                                      4) +
                                  std::string(100000, 'o');
  auto cut = fake::Scripted{.status = 200, .body = kNewProgram};
  cut.cut_body = true;
  // Each case holds a signature, the start of the expected error and, if given, a reply replacing
  // the download. The first four signatures do match the old program's bytes, so only the trusted
  // comment can refuse them. The third names no version and another file, yet the version is what
  // is reported.
  const std::tuple<std::string, std::string, std::optional<fake::Scripted>> cases[] = {
      {release_signature(old_program, "0.24.0", "vellora-0.24.0"),
       "the update's signature is not for version 0.26.0", std::nullopt},
      {release_signature(old_program, "0.26.0", "vellora-0.24.0"),
       "the update's signature is not for the file it downloads", std::nullopt},
      {key.sign(old_program), "the update's signature is not for version 0.26.0", std::nullopt},
      {key.sign(old_program, true, "file:vellora-0.26.0\tversion:0.26.0\tversion:0.24.0"),
       "the update's signature names its release twice", std::nullopt},
      {release_signature(kNewProgram), "the update could not be fetched: ", cut},
  };
  for (const auto& [signature, text, download] : cases) {
    SCOPED_TRACE(text);
    offer(old_program, signature);
    if (download)
      service.on("GET", "/download/vellora-0.26.0", *download);
    ASSERT_TRUE(call("check_update").ok);
    const auto [ok, answer] = call("install_update");
    EXPECT_FALSE(ok);
    // Only the beginning is compared, because the transport's own reason follows in the last case.
    // The extra character is the opening quote of the JSON string.
    EXPECT_EQ(answer.substr(0, text.size() + 1), "\"" + text);
    EXPECT_EQ(read_file(program), "the running program");
    // Nothing is left beside the program.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  }
  EXPECT_EQ(restarts, 0);
}

TEST(BuiltinUpdater, ReadsTheConfiguredKeyAndAsksTheServiceInUse) {
  // The trailing slash must not double up: the expected feed has one slash before update.
  setenv("VELLORA_API_URL", "http://127.0.0.1:9/", 1);
  const Updater updater = builtin_update_hooks(platform::http::curl::curl_transport()).obtain();
  EXPECT_EQ(updater.settings().feed, "http://127.0.0.1:9/update?version=0.25.0&target=linux&arch=" +
                                         std::string(update_arch()));
  EXPECT_EQ(updater.settings().executable, own_executable());
}

}  // namespace
}  // namespace vellora::update
