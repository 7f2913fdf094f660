/*
 * Two tables of literal addresses pin down which ones the client may contact and how an address is
 * cut down for display. The closing checks ask whether an address carries userinfo, and draw the
 * end of the host part at the same place as the display table.
 */
#include "platform/http/address.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace vellora::platform::http {
namespace {

TEST(MayContact, ClearTextOnlyToAHostThatIsThisMachineByItsForm) {
  // In these rows https and wss pass with a public host, while http and ws need localhost in
  // either case, a plain four-part 127.x.x.x address or [::1]. The ftp row shows that a loopback
  // host does not rescue another scheme.
  const std::pair<const char*, bool> cases[] = {
      {"https://example.org/api", true},
      {"wss://relay.example.org/x", true},
      {"http://127.0.0.1:8787", true},
      {"http://127.8.9.10", true},
      {"http://127.255.255.255/", true},
      {"http://localhost:3000/", true},
      {"http://LOCALHOST", true},
      {"http://[::1]:8787", true},
      {"ws://127.0.0.1:4443", true},
      {"http://example.org", false},
      {"http://10.0.0.1", false},
      {"http://localhost.example.org", false},
      {"ws://example.org", false},
      {"ftp://127.0.0.1", false},
      {"", false},
      {"/api/sessions", false},
      // Names that only begin like this machine are other machines.
      {"http://127.0.0.1.evil.example:8080", false},
      {"http://127.0.0.1x", false},
      {"http://127.0.0.1.", false},
      {"http://localhost.:80", false},
      // Forms that some parsers read as 127.0.0.1 and others as another address.
      {"http://127.1", false},
      {"http://2130706433/", false},
      {"http://0x7f.0.0.1", false},
      {"http://0127.0.0.1", false},
      {"http://127.0.0.01", false},
      {"http://127.0.0.256", false},
      {"http://127.0.0.1.1", false},
      {"http://[0:0:0:0:0:0:0:1]", false},
      {"http://[::ffff:127.0.0.1]", false},
      {"http://%31%32%37.0.0.1", false},
      {"http:127.0.0.1", false},
  };
  for (const auto& [address, want] : cases)
    EXPECT_EQ(may_contact(address), want) << address;
}

TEST(Shown, LeavesOutUserinfoQueryAndFragment) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://user:pw@example.org:8443/api/x?token=t#f", "https://example.org:8443/api/x"},
      {"http://127.0.0.1:9/api/x?token=secret", "http://127.0.0.1:9/api/x"},
      {"http://a@b@127.0.0.1/p", "http://127.0.0.1/p"},
      {"https://example.org/a@b", "https://example.org/a@b"},
      {"http://user:pw@127.0.0.1", "http://127.0.0.1"},
      {"HTTP://127.0.0.1:1", "HTTP://127.0.0.1:1"},
      {"", ""},
      {"/api/sessions?q=1", "/api/sessions"},
      {"not an address #x", "not an address "},
  };
  for (const auto& [address, want] : cases)
    EXPECT_EQ(shown(address), want) << address;

  EXPECT_TRUE(has_userinfo("http://user:pw@127.0.0.1:9"));
  EXPECT_TRUE(has_userinfo("https://token@example.org/"));
  // An @ in the path, or in the query as on the next line, is not userinfo.
  EXPECT_FALSE(has_userinfo("https://example.org/a@b"));
  EXPECT_FALSE(has_userinfo("https://example.org?x=a@b"));
}

}  // namespace
}  // namespace vellora::platform::http
