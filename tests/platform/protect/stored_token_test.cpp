#include "platform/protect/stored_token.hpp"

#include <gtest/gtest.h>

#include "platform/protect/fake.hpp"

namespace vellora::platform::protect {
namespace {

// Leaves bytes as they are, so the stored form can be compared with what files already hold.
std::string same(std::string_view bytes) {
  return std::string(bytes);
}
std::optional<std::string> same_open(std::string_view bytes) {
  return std::string(bytes);
}

constexpr Purpose kPurpose{"p", false};

TEST(StoredToken, FormIsThePrefixAndBase64OfThePurposeAndTheSealedToken) {
  EXPECT_EQ(store_token(same, kPurpose, "abc"), "vellora-sealed-v2:cABhYmM=");  // "p\0abc"
  EXPECT_EQ(store_token(same, kPurpose, ""), "vellora-sealed-v2:cAA=");
  const OpenedToken opened = open_stored_token(same_open, kPurpose, "vellora-sealed-v2:cABhYmM=");
  EXPECT_EQ(opened.token, "abc");
  EXPECT_TRUE(opened.was_sealed);
}

TEST(StoredToken, RoundTripsThroughAProtectorAndKeepsTheTokenOutOfTheText) {
  FakeProtector protector;
  const std::string stored = store_token(protector, kHostToken, "secret-token");
  EXPECT_TRUE(stored.starts_with(kSealedPrefix));
  EXPECT_EQ(stored.find("secret-token"), std::string::npos);
  EXPECT_EQ(open_stored_token(protector, kHostToken, stored).token, "secret-token");
  protector.lose_key();
  const OpenedToken lost = open_stored_token(protector, kHostToken, stored);
  EXPECT_FALSE(lost.token);
  EXPECT_TRUE(lost.was_sealed);
}

// A sealed token copied into another file, where it would be sent to whatever address that file
// names, does not open there.
TEST(StoredToken, ATokenOpensOnlyForItsOwnPurpose) {
  FakeProtector protector;
  const std::string sign_in = store_token(protector, kSignInToken, "account-token");
  const OpenedToken elsewhere = open_stored_token(protector, kHostToken, sign_in);
  EXPECT_FALSE(elsewhere.token);
  EXPECT_TRUE(elsewhere.was_sealed);
  EXPECT_FALSE(
      open_stored_token(protector, kSignInToken, store_token(protector, kHostToken, "h")).token);
  // A purpose whose name starts another's is still another.
  EXPECT_FALSE(open_stored_token(same_open, Purpose{"p2"}, store_token(same, kPurpose, "x")).token);

  // Tokens sealed before purposes were named: read only where that older form is allowed.
  // (Sealed without the purpose's "p\0", under the older prefix.)
  const std::string bound_form =
      store_token([&protector](std::string_view plain) { return protector.seal(plain.substr(2)); },
                  kPurpose, "old-token");
  const std::string old_token =
      std::string(kUnboundPrefix) + bound_form.substr(kSealedPrefix.size());
  EXPECT_EQ(open_stored_token(protector, kSignInToken, old_token).token, "old-token");
  const OpenedToken refused = open_stored_token(protector, kHostToken, old_token);
  EXPECT_FALSE(refused.token);
  EXPECT_TRUE(refused.was_sealed);
}

TEST(StoredToken, ValuesWithoutThePrefixAreThePlainTokenAndBadBase64OpensNothing) {
  const OpenedToken plain = open_stored_token(same_open, kPurpose, "plain-token");
  EXPECT_EQ(plain.token, "plain-token");
  EXPECT_FALSE(plain.was_sealed);
  for (const char* bad : {"vellora-sealed-v2:!!", "vellora-sealed-v2:YWJj!", "vellora-sealed-v2:YW",
                          "vellora-sealed-v2:YWJj" /* no purpose */}) {
    const OpenedToken opened = open_stored_token(same_open, kPurpose, bad);
    EXPECT_FALSE(opened.token) << bad;
    EXPECT_TRUE(opened.was_sealed) << bad;
  }
}

}  // namespace
}  // namespace vellora::platform::protect
