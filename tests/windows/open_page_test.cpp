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

TEST(OpenPage, OnlyPagesOfTheDeployedServiceOpenAndEachAsOneAddress) {
  const std::string origin = "https://vellora.live";
  struct Case {
    std::string address;
    std::optional<std::string> opened;
  };
  const Case cases[] = {
      {origin + "/s/abc", origin + "/s/abc"},
      {origin + "/s/x?t=12&screen=r1.hang#host=tok", origin + "/s/x?t=12&screen=r1.hang#host=tok"},
      {origin + "/s/sch_7-a.b~c%20d#p=pw", origin + "/s/sch_7-a.b~c%20d#p=pw"},
      // A waiting room's password may hold anything: what may not stand in an address is
      // percent-encoded, so the handler still gets one address of that page.
      {origin + "/s/w#p=a\"b c", origin + "/s/w#p=a%22b%20c"},
      {origin + "/s/w#p=Gr\xC3\xBC\xC3\x9F#e", origin + "/s/w#p=Gr%C3%BC%C3%9F%23e"},
      {origin + "/s/x?y=1#z w", origin + "/s/x?y=1#z%20w"},
      {origin + "/s/abc def", origin + "/s/abc%20def"},
      {origin + "/s/abc\nhttps://evil.example/", origin + "/s/abc%0Ahttps://evil.example/"},
      {origin + "/s/abc\t", origin + "/s/abc%09"},
      {origin + "/s/100%", origin + "/s/100%25"},
      // A page and anything below it.
      {origin + "/s/abc/", origin + "/s/abc/"},
      {origin + "/s/abc/replay", origin + "/s/abc/replay"},
      // Nothing outside "/s/", and no empty or dot page.
      {origin + "/s/", std::nullopt},
      {origin + "/s/abc/../../settings", std::nullopt},
      {origin + "/s/abc/%2E%2E/x", std::nullopt},
      {origin + "/s//abc", std::nullopt},
      {origin + "/s/..", std::nullopt},
      {origin + "/s/%2e%2e", std::nullopt},
      // Only the origin exactly: no one's credentials, no other port.
      {"https://user@vellora.live/s/abc", std::nullopt},
      {"https://vellora.live:443/s/abc", std::nullopt},
      {"https://vellora.live:8443/s/abc", std::nullopt},
      {"https://vellora.live./s/abc", std::nullopt},
      {"https://Vellora.live/s/abc", std::nullopt},
      {"http://vellora.live/s/abc", std::nullopt},
      {origin + "/settings", std::nullopt},
      {origin + "/s", std::nullopt},
      {origin + "/S/abc", std::nullopt},
      {origin + ".evil.example/s/abc", std::nullopt},
      {origin + "@evil.example/s/abc", std::nullopt},
      {"http://127.0.0.1:8787/s/abc", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(service_page_address(origin, c.address), c.opened) << c.address;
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
  // The handler gets the address as it reads, encoded where it must be.
  EXPECT_EQ(call(page + "#p=a\"b"), (vellora::testing::Answer{true, "null"}));
  EXPECT_EQ(seen(), "1\n" + page + "#p=a%22b\n");
}

}  // namespace
}  // namespace vellora::windows
