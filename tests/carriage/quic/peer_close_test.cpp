// The peer's close as this side reports it: the peer's reason is its own text, repaired to UTF-8.
#include "carriage/quic/peer_close.hpp"

#include <gtest/gtest.h>

namespace vellora::quic {
namespace {

TEST(PeerClose, NamesTheCodeAndTheRepairedReason) {
  struct Case {
    bool application;
    std::uint64_t code;
    std::string reason;
    std::string text;
  };
  const Case cases[] = {
      {true, 7, "bye", "the peer closed the connection (code 7): bye"},
      {true, 0, "", "the peer closed the connection (code 0)"},
      {true, 1, "bad \xff\xfe text",
       "the peer closed the connection (code 1): bad \xEF\xBF\xBD\xEF\xBF\xBD text"},
      {false, 0, "", "the peer closed the connection"},
      {false, 0x100 + 40, "", "the peer ended the handshake: Handshake failed"},
      {false, 0x0a, "\xc3", "the peer closed the connection (transport error 10): \xEF\xBF\xBD"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(peer_close_text(c.application, c.code, c.reason), c.text) << c.reason;
}

}  // namespace
}  // namespace vellora::quic
