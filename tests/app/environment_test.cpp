#include "app/environment.hpp"

#include <gtest/gtest.h>

namespace vellora::app {
namespace {

TEST(ApiBase, OverrideRules) {
  const std::string production(production_origin());
  struct Case {
    const char* value;  // nullptr: unset
    std::string want;
  };
  const Case cases[] = {
      {nullptr, production},
      {"http://127.0.0.1:8787///", "http://127.0.0.1:8787"},
      {"https://staging.example", "https://staging.example"},
      {"   ", production},
      {"\t", production},
      {"\xe3\x80\x80", production},  // ideographic space is white space too
      {"https://x.example/ ", "https://x.example/ "},
      {"/", ""},
      {"https://x.example/\xff", production},  // not valid UTF-8
      // Clear text only to this machine.
      {"http://example.com", production},
      {"http://localhost:9000/", "http://localhost:9000"},
      {"http://127.0.0.1.evil.example:8080", production},
      {"http://127.0.0.1x", production},
      // A user name or password would reach errors, logs and the `environment` answer.
      {"http://user:secret@127.0.0.1:8787", production},
      {"https://user:secret@staging.example", production},
      // Every call's path would go after the query or into the fragment.
      {"http://127.0.0.1:8787/?x=1", production},
      {"https://staging.example#part", production},
      {"https://staging.example/api?", production},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(api_base_from(c.value), c.want) << (c.value ? c.value : "(unset)");
  }
}

// What the person who set the override reads on standard error at start; never a credential.
TEST(ApiBase, OverrideNotes) {
  const std::string production(production_origin());
  struct Case {
    const char* value;  // nullptr: unset
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {nullptr, std::nullopt},
      {"http://127.0.0.1:8787/", std::nullopt},
      {"HTTPS://staging.example/api", std::nullopt},
      {"http://[::1]:9000", std::nullopt},
      {"  ", "VELLORA_API_URL ignored: it is blank; using " + production},
      {"https://x.example/\xff",
       "VELLORA_API_URL ignored: it is not valid UTF-8; using " + production},
      {"http://example.com/?key=k1",
       "VELLORA_API_URL ignored: plain http (http://example.com/) is "
       "only used on this machine; using " +
           production},
      {"https://dana:hunter2@staging.example",
       "VELLORA_API_URL ignored: it carries a user name or password; using " + production},
      {"http://dana@127.0.0.1:8787",
       "VELLORA_API_URL ignored: it carries a user name or password; using " + production},
      {"http://127.0.0.1:8787/api?x=1",
       "VELLORA_API_URL ignored: it carries a query or a fragment; using " + production},
      {"https://staging.example/#f",
       "VELLORA_API_URL ignored: it carries a query or a fragment; using " + production},
      {"not a url",
       "VELLORA_API_URL is not an http or https address with a host (\"not a url\"): "
       "every request to the service will fail"},
      {"ftp://files.example",
       "VELLORA_API_URL is not an http or https address with a host "
       "(\"ftp://files.example\"): every request to the service will fail"},
      {"https://",
       "VELLORA_API_URL is not an http or https address with a host (\"https://\"): "
       "every request to the service will fail"},
  };
  for (const auto& c : cases) {
    const auto note = api_override_note(c.value);
    EXPECT_EQ(note, c.want) << (c.value ? c.value : "(unset)");
    if (note) {
      EXPECT_EQ(note->find("hunter2"), std::string::npos);
      EXPECT_EQ(note->find("dana"), std::string::npos);
      EXPECT_EQ(note->find("k1"), std::string::npos);
    }
  }
}

TEST(ApiBase, ProductionOriginIsHttpsWithoutTrailingSlash) {
  std::string_view origin = production_origin();
  EXPECT_TRUE(origin.starts_with("https://"));
  EXPECT_NE(origin.back(), '/');
}

TEST(Environment, InfoReportsProductionNotSwitchable) {
  setenv("VELLORA_API_URL", "http://127.0.0.1:1/", 1);
  EXPECT_EQ(
      json::write(environment_info(Target::production)),
      R"({"target":"production","base":"http://127.0.0.1:1","switchable":false,"note":null})");
  // An override that was not taken is said in the window too, not only on standard error.
  setenv("VELLORA_API_URL", "http://service.example.com", 1);
  const auto info = environment_info(Target::production);
  EXPECT_EQ(info.find("base")->as_string(), production_origin());
  EXPECT_EQ(info.find("note")->as_string(),
            "VELLORA_API_URL ignored: plain http (http://service.example.com) is only used on "
            "this machine; using " +
                std::string(production_origin()));
  unsetenv("VELLORA_API_URL");
}

}  // namespace
}  // namespace vellora::app
