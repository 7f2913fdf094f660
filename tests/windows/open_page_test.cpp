#include "windows/open_page.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/app.hpp"
#include "app/environment.hpp"
#include "base/error.hpp"
#include "platform/http/fake.hpp"
#include "support/commands.hpp"
#include "windows/commands.hpp"

namespace vellora::windows {
namespace {

namespace fs = std::filesystem;

TEST(OpenPage, OnlyPagesOfTheDeployedServiceCount) {
  const std::string origin = "https://vellora.live";
  struct Case {
    std::string address;
    bool page;
  };
  const Case cases[] = {
      {origin + "/s/abc", true},
      {origin + "/s/x?t=12&screen=r1.hang#host=tok", true},
      {origin + "/s/sch_7-a.b~c%20d#p=pw", true},
      // The address reaches the URL handler as it is: what would not read as one address is no
      // page of ours, whatever it begins with.
      {origin + "/s/x?y=1#z w", false},
      {origin + "/s/abc def", false},
      {origin + "/s/abc\nhttps://evil.example/", false},
      {origin + "/s/abc\t", false},
      {origin + "/s/abc\x7f", false},
      // Only a page's own path: one segment after "/s/".
      {origin + "/s/", false},
      {origin + "/s/abc/", false},
      {origin + "/s/abc/../../settings", false},
      {origin + "/s//abc", false},
      {origin + "/s/..", false},
      {origin + "/s/%2e%2e", false},
      // Only the origin exactly: no one's credentials, no other port.
      {"https://user@vellora.live/s/abc", false},
      {"https://vellora.live:443/s/abc", false},
      {"https://vellora.live:8443/s/abc", false},
      {"https://vellora.live./s/abc", false},
      {"https://Vellora.live/s/abc", false},
      {"http://vellora.live/s/abc", false},
      {origin + "/settings", false},
      {origin + "/s", false},
      {origin + "/S/abc", false},
      {origin + ".evil.example/s/abc", false},
      {"http://127.0.0.1:8787/s/abc", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_service_page(origin, c.address), c.page) << c.address;
}

class Browser : public ::testing::Test {
 protected:
  Browser() {
    std::string pattern = (fs::path(::testing::TempDir()) / "vellora-open-XXXXXX").string();
    dir = fs::path(mkdtemp(pattern.data()));
    handler = dir / "handler";
    // The stand-in browser writes its argument count and arguments, one a line.
    std::ofstream(handler) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '"
                           << (dir / "seen").string() << ".tmp' && mv '" << (dir / "seen").string()
                           << ".tmp' '" << (dir / "seen").string() << "'\n";
    fs::permissions(handler, fs::perms::owner_all);
  }
  ~Browser() override { fs::remove_all(dir); }

  // What the handler was given, once it has run.
  std::string seen() {
    for (int i = 0; i < 500 && !fs::exists(dir / "seen"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(dir / "seen");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path dir;
  fs::path handler;
};

TEST_F(Browser, TheAddressIsOneArgumentAndNeverReachesAShell) {
  const std::string address = "https://vellora.live/s/a b'\"$(touch pwned);`id`";
  launch_url_handler(handler.string(), address);
  EXPECT_EQ(seen(), "1\n" + address + "\n");
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(Browser, AHandlerThatCannotStartIsReported) {
  try {
    launch_url_handler((dir / "missing").string(), "https://vellora.live/s/a");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(error_text(e), "couldn't open the browser: No such file or directory");
  }
}

// A handler that finds no browser ends at once with a failure: said, not taken for an open page.
// One that goes on running (a browser starting) is left to it.
TEST_F(Browser, AHandlerThatFindsNoBrowserIsReported) {
  const fs::path failing = dir / "no-browser";
  std::ofstream(failing) << "#!/bin/sh\necho 'xdg-open: no method available' >&2\nexit 3\n";
  fs::permissions(failing, fs::perms::owner_all);
  try {
    launch_url_handler(failing.string(), "https://vellora.live/s/a");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(error_text(e), "couldn't open the browser: no browser could be started");
  }
  const fs::path lasting = dir / "browser";
  std::ofstream(lasting) << "#!/bin/sh\nexec sleep 5\n";
  fs::permissions(lasting, fs::perms::owner_all);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_NO_THROW(launch_url_handler(lasting.string(), "https://vellora.live/s/a"));
  EXPECT_GE(std::chrono::steady_clock::now() - before, kHandlerWait);
}

TEST_F(Browser, CommandRefusesOtherPagesAndOpensServicePages) {
  async::Runtime runtime{2};
  app::AppState state;
  vellora::testing::NoEvents events;
  platform::http::FakeTransport http;
  app::App app{state, runtime, events, http};
  app::Dispatcher dispatcher(app);
  windows::attach_commands(dispatcher, handler.string());
  // The override of the service address opens nothing of its own.
  setenv("VELLORA_API_URL", "http://127.0.0.1:8787", 1);
  auto call = [&](const std::string& url) {
    return vellora::testing::call(dispatcher, "open_page",
                                  json::write(json::Value::object({{"url", url}})));
  };
  const std::string page = std::string(app::production_origin()) + "/s/abc";
  for (const std::string& url :
       {std::string("http://127.0.0.1:8787/s/abc"), std::string("https://example.org/s/abc"),
        std::string(app::production_origin()) + "/account"})
    EXPECT_EQ(call(url), (vellora::testing::Answer{false, R"("not a Vellora page")"})) << url;
  EXPECT_FALSE(fs::exists(dir / "seen"));
  EXPECT_EQ(call(page), (vellora::testing::Answer{true, "null"}));
  EXPECT_EQ(seen(), "1\n" + page + "\n");
}

}  // namespace
}  // namespace vellora::windows
