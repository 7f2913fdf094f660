// The session book through the harness, as the interface drives it, against the loopback
// service; and a crash note left by an earlier run, ended at start.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "base/files.hpp"
#include "fake_service/fake_service.hpp"
#include "sessions/support.hpp"

namespace {

using vellora::fake::json;

// Starts the harness as a process of its own, with its configuration folder and service address
// set to this test's own, so a note written by one test isn't met by another.
class HarnessFlow : public ::testing::Test {
 protected:
  vellora::fake::FakeService service;
  vellora::testing::TempFolder folder;

  // Feeds the input to the harness as its standard input and returns its standard output; standard
  // error is dropped. env goes unquoted in front of the command as shell assignments, such as A=1
  // B=2. An empty input leaves only the work done at start.
  std::string run(const std::string& input, const std::string& env = "") {
    const auto script = folder.file("input.txt", input);
    const std::string command = env + " XDG_CONFIG_HOME='" + folder.path().string() +
                                "' VELLORA_API_URL='" + service.base() +
                                "' " VELLORA_HARNESS " < '" + script + "' 2>/dev/null";
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    char buf[4096];
    std::size_t n;
    // Read to the end before closing, so that a long output can't leave the harness blocked on a
    // full pipe.
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0)
      out.append(buf, n);
    // The status is zero only after a normal exit with code 0, so a crash fails the test even when
    // the output looks right.
    EXPECT_EQ(::pclose(pipe), 0);
    return out;
  }
};

TEST_F(HarnessFlow, CommandsAnswerTheirJsonAndTexts) {
  // The host token and the publish details in this reply must not show up in the command's answer,
  // which is compared in full below.
  service.on(
      "POST", "/api/sessions",
      json(200, R"({"id":"s1","watch_url":"https://w/s1","password":"pw",)"
                R"("host_token":"host-1","publish":{"relay_url":"https://r","broadcast":"b"},)"
                R"("public":false})"));
  service.on("POST", "/api/sessions/s1/stop", json(204, ""));
  service.on("GET", "/api/account/scheduled", json(401, R"({"error":"sign in first"})"));
  service.on("GET", "/api/account/sessions", json(200, R"({"sessions":[]})"));
  // An empty body leaves no error text to pass on, so the answer falls back to naming the status
  // and the address.
  service.on("GET", "/api/account/search", json(503, ""));
  const auto out =
      run("prepare_live {\"record\":false}\n"
          "discard_prepared\n"
          "scheduled_sessions\n"
          "my_sessions\n"
          "search_library {\"query\":\"a b\"}\n"
          "session_files\n"
          "upload_file {\"path\":\"/etc/hostname\",\"upload\":\"u\"}\n");
  // The invite address is the watch address with the password as its fragment. The search error
  // names the address without the query. upload_file names a path that was never picked and still
  // gets the not-live text, so that check comes first.
  EXPECT_EQ(out,
            "ok prepare_live {\"id\":\"s1\",\"watch_url\":\"https://w/s1\","
            "\"invite_url\":\"https://w/s1#p=pw\",\"password\":\"pw\"}\n"
            "ok discard_prepared null\n"
            "error scheduled_sessions \"Sign in first.\"\n"
            "ok my_sessions []\n"
            "error search_library \"HTTP status server error (503 Service Unavailable) for url (" +
                service.base() +
                "/api/account/search)\"\n"
                "error session_files \"You're not live, so there's no session to share files "
                "with.\"\n"
                "error upload_file \"You're not live, so there's no session to share files "
                "with.\"\n");
}

TEST_F(HarnessFlow, ANoteLeftByAnEarlierRunIsEndedAtStart) {
  // run sets XDG_CONFIG_HOME to the test's folder, so this is where the harness finds the note at
  // start.
  const auto note = folder.path() / "app.vellora.sharer" / "live.json";
  std::filesystem::create_directories(note.parent_path());
  // Written as an older run without a keyring left it: the token in the clear.
  std::ofstream(note) << R"({"id":"s9","host_token":"host-9","base":")" + service.base() + "\"}";
  service.on("POST", "/api/sessions/s9/stop", json(204, ""));
  run("");
  // An assertion, because the next line reads the first request and needs it to exist.
  ASSERT_TRUE(service.wait_for_requests(1));
  // The token can only come from the note, as this run signs nobody in and starts no session.
  EXPECT_EQ(service.requests()[0].header("authorization"), "Bearer host-9");
  EXPECT_FALSE(std::filesystem::exists(note));
}

TEST_F(HarnessFlow, ANoteTheServiceCannotEndStaysAndItsTokenIsNeverLogged) {
  const auto note = folder.path() / "app.vellora.sharer" / "live.json";
  std::filesystem::create_directories(note.parent_path());
  std::ofstream(note) << R"({"id":"s9","host_token":"host-secret-9","base":")" + service.base() +
                             "\"}";
  // The reply repeats the token in its error text, so logging what the service said would give it
  // away just as logging the note would.
  service.on("POST", "/api/sessions/s9/stop", json(503, R"({"error":"host-secret-9"})"));
  // The info level lets the message through, and without colour codes the texts searched for stay
  // unbroken. The log is expected on standard output, the only stream that run returns.
  const auto out = run("", "SPDLOG_LEVEL=info NO_COLOR=1");
  EXPECT_NE(out.find("couldn't end the session the last run left live; trying again next launch"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("session=s9"), std::string::npos) << out;
  EXPECT_EQ(out.find("host-secret-9"), std::string::npos) << out;
  // The note holds the only copy of the id and token this test provides, so it has to stay for the
  // next launch to try again.
  EXPECT_TRUE(std::filesystem::exists(note));
}

}  // namespace
