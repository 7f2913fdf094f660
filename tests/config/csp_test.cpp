/*
 * Checks the two steps by which the page's content security policy is made: base_policy writes the
 * fixed text around the server's origin, and served_policy then adds the script hashes that
 * sha256_source formats. Whole strings are compared, so the order of directives and sources
 * counts.
 */
#include "config/csp.hpp"

#include <gtest/gtest.h>

namespace vellora::config {
namespace {

TEST(ContentSecurityPolicy, BuiltInPolicyText) {
  EXPECT_EQ(base_policy("https://vellora.live"),
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: "
            "https://vellora.live http://localhost:5173 http://127.0.0.1:5173 "
            "http://localhost:8787 http://127.0.0.1:8787; connect-src ipc: http://ipc.localhost "
            "wss://vellora.live ws://localhost:8787 ws://127.0.0.1:8787 ws://localhost:5173 "
            "ws://127.0.0.1:5173");
  // A trailing slash in the setting does not leak into the sources.
  EXPECT_EQ(base_policy("https://example.test/"), base_policy("https://example.test"));
}

TEST(ContentSecurityPolicy, Sha256SourceOfAScript) {
  // The single quotes belong to the result, because the policy syntax requires them around a hash
  // source.
  EXPECT_EQ(sha256_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(sha256_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

TEST(ContentSecurityPolicy, ServedPolicyAddsScriptHashes) {
  const std::string base = base_policy("https://vellora.live");
  // With no hashes the policy comes back untouched, without a script-src.
  EXPECT_EQ(served_policy(base, {}), base);
  EXPECT_EQ(served_policy(base, {"'sha256-A='"}), base + "; script-src 'self' 'sha256-A='");

  // An existing script-src is extended in place: 'self' goes first if missing and the hash last,
  // and a source already listed is not repeated. The third case shows that extra spaces and empty
  // directives disappear when the policy is rewritten.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"default-src 'self'; script-src https://cdn.test",
       "default-src 'self'; script-src 'self' https://cdn.test 'sha256-A='"},
      {"script-src 'self' 'sha256-A='; img-src data:",
       "script-src 'self' 'sha256-A='; img-src data:"},
      {"  default-src   'self' ;; ", "default-src 'self'; script-src 'self' 'sha256-A='"},
  };
  for (const auto& [policy, want] : cases) {
    EXPECT_EQ(served_policy(policy, {"'sha256-A='"}), want) << policy;
  }
}

}  // namespace
}  // namespace vellora::config
