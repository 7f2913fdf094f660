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
  };
  for (const auto& c : cases) {
    EXPECT_EQ(api_base_from(c.value), c.want) << (c.value ? c.value : "(unset)");
  }
}

TEST(ApiBase, ProductionOriginIsHttpsWithoutTrailingSlash) {
  std::string_view origin = production_origin();
  EXPECT_TRUE(origin.starts_with("https://"));
  EXPECT_NE(origin.back(), '/');
}

TEST(Environment, InfoReportsProductionNotSwitchable) {
  setenv("VELLORA_API_URL", "http://127.0.0.1:1/", 1);
  EXPECT_EQ(json::write(environment_info(Target::production)),
            R"({"target":"production","base":"http://127.0.0.1:1","switchable":false})");
  unsetenv("VELLORA_API_URL");
}

}  // namespace
}  // namespace vellora::app
