#include "platform/protect/stored_token.hpp"

#include <gtest/gtest.h>

#include "platform/protect/fake.hpp"

namespace vellora::protect {
namespace {

// Leaves bytes as they are, so the stored form can be compared with what files already hold.
std::string same(std::string_view bytes) {
  return std::string(bytes);
}
std::optional<std::string> same_open(std::string_view bytes) {
  return std::string(bytes);
}

TEST(StoredToken, FormIsThePrefixAndBase64OfTheSealedBytes) {
  EXPECT_EQ(store_token(same, "abc"), "vellora-sealed-v1:YWJj");
  EXPECT_EQ(store_token(same, "ab"), "vellora-sealed-v1:YWI=");
  EXPECT_EQ(store_token(same, ""), "vellora-sealed-v1:");
  const OpenedToken opened = open_stored_token(same_open, "vellora-sealed-v1:YWI=");
  EXPECT_EQ(opened.token, "ab");
  EXPECT_TRUE(opened.was_sealed);
}

TEST(StoredToken, RoundTripsThroughAProtectorAndKeepsTheTokenOutOfTheText) {
  FakeProtector protector;
  const std::string stored = store_token(protector, "secret-token");
  EXPECT_TRUE(stored.starts_with(kSealedPrefix));
  EXPECT_EQ(stored.find("secret-token"), std::string::npos);
  EXPECT_EQ(open_stored_token(protector, stored).token, "secret-token");
  protector.lose_key();
  const OpenedToken lost = open_stored_token(protector, stored);
  EXPECT_FALSE(lost.token);
  EXPECT_TRUE(lost.was_sealed);
}

TEST(StoredToken, ValuesWithoutThePrefixAreThePlainTokenAndBadBase64OpensNothing) {
  const OpenedToken plain = open_stored_token(same_open, "plain-token");
  EXPECT_EQ(plain.token, "plain-token");
  EXPECT_FALSE(plain.was_sealed);
  for (const char* bad :
       {"vellora-sealed-v1:!!", "vellora-sealed-v1:YWJj!", "vellora-sealed-v1:YW"}) {
    const OpenedToken opened = open_stored_token(same_open, bad);
    EXPECT_FALSE(opened.token) << bad;
    EXPECT_TRUE(opened.was_sealed) << bad;
  }
}

}  // namespace
}  // namespace vellora::protect
