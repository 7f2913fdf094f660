// The protector over the real Secret Service, as two runs of the program see it.
#include "platform/protect/secret_service.hpp"

#include <gtest/gtest.h>

#include "keyring.hpp"
#include "platform/protect/secretbox.hpp"

namespace vellora::platform::protect {
namespace {

class SecretServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A short folder of the owner's alone under the system's temporary folder: the keyring's
    // socket goes in it, and a socket's path must fit 107 bytes.
    std::string pattern = ::testing::TempDir() + "vl-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) {
      home = pattern;
      keyring = vellora::testing::Keyring::start(home);
    }
  }
  static void TearDownTestSuite() {
    keyring.reset();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
  }
  void SetUp() override {
    if (!keyring && vellora::testing::Keyring::installed())
      FAIL() << "the private keyring did not start: " << vellora::testing::Keyring::problem();
    if (!keyring)
      GTEST_SKIP() << "no Secret Service: " << vellora::testing::Keyring::problem();
  }
  static inline std::optional<vellora::testing::Keyring> keyring;
  static inline std::filesystem::path home;
};

TEST_F(SecretServiceTest, SealedInOneRunOpensInTheNext) {
  SecretServiceKeyStore store("test-key");
  EXPECT_FALSE(store.load()) << "no key before the first seal";
  std::string sealed;
  {
    SecretboxProtector first(store);
    sealed = first.seal("the-token");
    EXPECT_EQ(sealed.find("the-token"), std::string::npos);
    EXPECT_NE(first.seal("the-token"), sealed) << "every seal takes a fresh nonce";
  }
  ASSERT_TRUE(store.load());
  SecretServiceKeyStore later_store("test-key");
  SecretboxProtector later(later_store);
  EXPECT_EQ(later.open(sealed), "the-token");

  // Another key (another purpose here; another user or keyring in life) opens nothing.
  SecretServiceKeyStore other_store("other-key");
  SecretboxProtector other(other_store);
  EXPECT_FALSE(other.open(sealed));
  other.seal("x");
  EXPECT_FALSE(other.open(sealed));

  std::string tampered = sealed;
  tampered.back() ^= 1;
  EXPECT_FALSE(later.open(tampered));
  EXPECT_FALSE(later.open(""));
}

}  // namespace
}  // namespace vellora::platform::protect
